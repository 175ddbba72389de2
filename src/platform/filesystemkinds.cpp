#include "platform/filesystemkinds.h"

#include <linux/magic.h>
#include <sys/statfs.h>

namespace Vorn {

namespace {

constexpr unsigned long F2FS_MAGIC = 0xF2F52010;
constexpr unsigned long ZFS_MAGIC = 0x2FC12FC1;

FileSystemKinds::Kind kindOfType(unsigned long type)
{
    FileSystemKinds::Kind kind;
    switch (type) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        kind.keepsFineTimes = true;
        kind.fillsEachRead = true;
        break;
    // Any other is taken to keep coarse times, and to list as it pleases.
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_MAGIC:
    case ZFS_MAGIC:
        kind.keepsFineTimes = true;
        break;
    default:
        break;
    }
    return kind;
}

} // namespace

std::optional<FileSystemKinds::Kind> FileSystemKinds::known(dev_t device) const
{
    const auto found = m_known.find(device);
    return found != m_known.end() ? std::optional<Kind>(found->second) : std::nullopt;
}

FileSystemKinds::Kind FileSystemKinds::of(int descriptor, dev_t device)
{
    const auto known = m_known.find(device);
    if (known != m_known.end())
        return known->second;
    struct statfs system = {};
    // Not remembered when the system could not say: the next one asks again.
    if (::fstatfs(descriptor, &system) != 0)
        return Kind();
    const Kind kind = kindOfType(static_cast<unsigned long>(system.f_type));
    m_known.emplace(device, kind);
    return kind;
}

} // namespace Vorn
