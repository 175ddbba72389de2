/*
 * Builds a throwaway ext4 file system for tests: mount() creates an image file in a temporary
 * folder, formats it with mkfs.ext4 and mounts it over a loop device. Each step goes through
 * run(), which finds the program and records why a step failed. The destructor unmounts only when
 * mount() succeeded, and the temporary folder holding the image and mount point then goes with the
 * object.
 */
#include "loopext4.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace OrvelleTest {

namespace {

// One block group of 4 KiB blocks: every folder is numbered from the one inode table, lowest free
// number first.
constexpr qint64 imageBytes = 96 * 1024 * 1024;
// Searched only when the program is not found on the PATH.
const QStringList systemFolders = {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                   QStringLiteral("/usr/bin"), QStringLiteral("/bin")};

QString findProgram(const QString& name)
{
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, systemFolders) : found;
}

} // namespace

LoopExt4::LoopExt4(bool birthTimes) : m_birthTimes(birthTimes)
{}

LoopExt4::~LoopExt4()
{
    // A busy mount point fails a normal unmount; the lazy unmount detaches it anyway so the
    // temporary folder can be removed.
    if (m_mounted && !run(QStringLiteral("umount"), {m_mountPoint}))
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
}

bool LoopExt4::run(const QString& program, const QStringList& arguments)
{
    const QString path = findProgram(program);
    if (path.isEmpty()) {
        m_whyNot = QStringLiteral("%1 is not installed").arg(program);
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments);
    // Waits up to 60 seconds; a timeout, crash or non-zero exit records the command and its merged
    // output in whyNot.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_whyNot = QStringLiteral("%1 %2 failed: %3")
                       .arg(program, arguments.join(QLatin1Char(' ')),
                            QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool LoopExt4::mount()
{
    if (::geteuid() != 0) {
        m_whyNot = QStringLiteral("mounting a loop device needs root");
        return false;
    }
    m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        m_whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    const QString image = m_folder->filePath(QStringLiteral("ext4.img"));
    m_mountPoint = m_folder->filePath(QStringLiteral("mnt"));
    QFile file(image);
    // resize gives the image its full size without writing its contents.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(imageBytes) || !QDir().mkpath(m_mountPoint)) {
        m_whyNot = QStringLiteral("could not make the image file");
        return false;
    }
    file.close();
    // -F formats a regular file without asking, -b fixes 4096-byte blocks, and -I sets the inode
    // size, which decides whether birth times are kept.
    QStringList format = {QStringLiteral("-q"), QStringLiteral("-F"),
                          QStringLiteral("-b"), QStringLiteral("4096"),
                          QStringLiteral("-I"), m_birthTimes ? QStringLiteral("256") : QStringLiteral("128")};
    format << image;
    if (!run(QStringLiteral("mkfs.ext4"), format))
        return false;
    if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint}))
        return false;
    // Set only after the mount succeeds, so the destructor never unmounts what was not mounted.
    m_mounted = true;
    return true;
}

QString LoopExt4::path(const QString& relative) const
{
    return relative.isEmpty() ? m_mountPoint : m_mountPoint + QLatin1Char('/') + relative;
}

} // namespace OrvelleTest
