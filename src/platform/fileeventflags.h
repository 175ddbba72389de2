#pragma once

#include <QtGlobal>

// Numbers shared by every file-event service. The flag values are the ones the project monitor
// tests, so a batch means the same thing whichever service produced it.

namespace Vorn {

// Asks a stream for the events from now on, without history.
constexpr quint64 EVENT_ID_SINCE_NOW = ~quint64(0);

namespace EventFlag {
constexpr quint32 NONE = 0x0;
constexpr quint32 MUST_SCAN_SUB_DIRS = 0x1;
constexpr quint32 USER_DROPPED = 0x2;
constexpr quint32 KERNEL_DROPPED = 0x4;
constexpr quint32 EVENT_IDS_WRAPPED = 0x8; // never set: ids are 64-bit and do not wrap
constexpr quint32 HISTORY_DONE = 0x10;
constexpr quint32 ROOT_CHANGED = 0x20;
constexpr quint32 MOUNT = 0x40;
constexpr quint32 UNMOUNT = 0x80;
constexpr quint32 ITEM_CREATED = 0x100;
constexpr quint32 ITEM_REMOVED = 0x200;
constexpr quint32 ITEM_INODE_META_MOD = 0x400;
constexpr quint32 ITEM_RENAMED = 0x800;
constexpr quint32 ITEM_MODIFIED = 0x1000;
constexpr quint32 ITEM_FINDER_INFO_MOD = 0x2000;
constexpr quint32 ITEM_CHANGE_OWNER = 0x4000;
constexpr quint32 ITEM_XATTR_MOD = 0x8000;
constexpr quint32 ITEM_IS_FILE = 0x10000;
constexpr quint32 ITEM_IS_DIR = 0x20000;
constexpr quint32 ITEM_IS_SYMLINK = 0x40000;
constexpr quint32 OWN_EVENT = 0x80000;
constexpr quint32 ITEM_IS_HARDLINK = 0x100000;
constexpr quint32 ITEM_IS_LAST_HARDLINK = 0x200000;
constexpr quint32 ITEM_CLONED = 0x400000;

constexpr quint32 ITEM_TYPE_MASK = ITEM_IS_FILE | ITEM_IS_DIR | ITEM_IS_SYMLINK;
} // namespace EventFlag

// Options a stream is created with. Which ones a service honours is said at its class.
namespace StreamOption {
constexpr quint32 NONE = 0x0;
constexpr quint32 USE_CF_TYPES = 0x1;       // accepted; events are always our own types
constexpr quint32 NO_DEFER = 0x2;           // first event after a quiet period goes out at once
constexpr quint32 WATCH_ROOT = 0x4;         // a moved root's event also carries ROOT_CHANGED
constexpr quint32 IGNORE_SELF = 0x8;        // accepted, not honoured: inotify cannot tell who wrote
constexpr quint32 FILE_EVENTS = 0x10;       // accepted; events are always per file
constexpr quint32 MARK_SELF = 0x20;         // accepted, not honoured
constexpr quint32 USE_EXTENDED_DATA = 0x40; // accepted; the file id is filled when known
constexpr quint32 FULL_HISTORY = 0x80;      // accepted; replay always covers the whole journal
constexpr quint32 WITH_DOC_ID = 0x100;      // accepted; there are no document ids
} // namespace StreamOption

} // namespace Vorn
