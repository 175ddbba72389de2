#pragma once

#include <optional>

#include <QDebug>
#include <QString>
#include <QVector>
#include <QtGlobal>

namespace Vorn {

// One change as a file-event stream reports it.
struct FileEvent
{
    // Absolute, built on the root string the stream was given, without a trailing "/". Empty only
    // for a HISTORY_DONE event.
    QString path;
    // EventFlag bits; never 0.
    quint32 flags = 0;
    // Strictly increasing over the life of the service, never 0.
    quint64 id = 0;
    // The inode of the item, when the service knows it.
    std::optional<quint64> fileId;
};

using FileEventBatch = QVector<FileEvent>;

bool operator==(const FileEvent& a, const FileEvent& b);
bool operator!=(const FileEvent& a, const FileEvent& b);
QDebug operator<<(QDebug debug, const FileEvent& event);

} // namespace Vorn

namespace Vorn {

// Flags that only say an item's content or metadata changed (plus its type): such events of one
// path may be merged.
bool isPureModification(quint32 flags);

} // namespace Vorn
