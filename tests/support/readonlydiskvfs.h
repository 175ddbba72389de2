#pragma once

namespace OrvelleTest {

// SQLite's file layer as it behaves once Linux has remounted the file system read-only after an
// error (ext4's errors=remount-ro): every write, truncation and sync of a file already open fails,
// the system's error number being EROFS, while reads and the shared-memory index go on. Installed
// as SQLite's default layer over the system's own, for connections opened after install(); off
// until setReadOnly(true). Any thread.
class ReadOnlyDiskVfs
{
public:
    static void install();
    static void setReadOnly(bool readOnly);
};

} // namespace OrvelleTest
