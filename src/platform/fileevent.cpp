/*
 * Compares and prints FileEvent values field by field, and tells which flag sets are pure
 * modifications that the journal may merge.
 */
#include "fileevent.h"

#include "platform/fileeventflags.h"

namespace Vorn {

bool operator==(const FileEvent& a, const FileEvent& b)
{
    return a.path == b.path && a.flags == b.flags && a.id == b.id && a.fileId == b.fileId;
}

bool operator!=(const FileEvent& a, const FileEvent& b)
{
    return !(a == b);
}

QDebug operator<<(QDebug debug, const FileEvent& event)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "FileEvent(" << event.path << ", flags 0x" << Qt::hex << event.flags << Qt::dec
                    << ", id " << event.id;
    if (event.fileId)
        debug << ", file id " << *event.fileId;
    debug << ')';
    return debug;
}

} // namespace Vorn

namespace Vorn {

bool isPureModification(quint32 flags)
{
    const quint32 modification = EventFlag::ITEM_MODIFIED | EventFlag::ITEM_INODE_META_MOD;
    // Needs a modification bit and nothing beyond the modification and type bits: MODIFIED|IS_FILE
    // passes, while MODIFIED|RENAMED and IS_FILE alone fail.
    return (flags & modification) != 0 && (flags & ~(modification | EventFlag::ITEM_TYPE_MASK)) == 0;
}

} // namespace Vorn
