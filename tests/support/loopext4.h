#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

namespace OrvelleTest {

// A small ext4 file system made in an image file and mounted through a loop device, where the next
// folder made takes the inode number of the last one removed: what the disk does to a library now
// and then, on cue. Needs root, mkfs.ext4 and a loop device; where one is missing, mount() says why
// and a test skips. Unmounted and removed with the object. GUI thread; runs external programs.
class LoopExt4
{
public:
    // `birthTimes` false: inodes of 128 bytes, which keep no birth time (nor times finer than a
    // second), as on an ext4 made long ago.
    explicit LoopExt4(bool birthTimes = true);
    ~LoopExt4();
    LoopExt4(const LoopExt4&) = delete;
    LoopExt4& operator=(const LoopExt4&) = delete;

    // Makes and mounts the file system; false, with whyNot() set, when it cannot.
    bool mount();
    QString whyNot() const { return m_whyNot; }
    // The mounted file system's top folder, or a path below it.
    QString path(const QString& relative = {}) const;

private:
    bool run(const QString& program, const QStringList& arguments);

    bool m_birthTimes = true;
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_mountPoint;
    bool m_mounted = false;
    QString m_whyNot;
};

} // namespace OrvelleTest
