/*
 * Opens one folder of a package as a descriptor, then does its reads, stages, renames and removals
 * relative to that descriptor through NoFollowOpen and FolderEntries. The constructor tries one
 * whole-path open first. It falls back to opening the package folder and then the relative path
 * beneath it, or to walking the components one by one when asked to create. Writes go through
 * writeStaged, which fills a randomly named file beside the target and returns its name. Callers
 * then move it into place with placeNew or replace, or drop it with remove. Each failure leaves
 * its message in m_error through fail, for errorString.
 */
#include "packagefolder.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include "platform/folderentries.h"
#include "platform/nofollowopen.h"

namespace Vorn {

namespace {

// Copies are read and written in chunks of 1 MiB and looped, so this bounds the buffer, not the
// size of a file.
constexpr int chunkSize = 1 << 20;

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

} // namespace

// With an empty `relative` the folder is the package folder itself. For example "/a/P.pkg" and
// "Resources" give m_path "/a/P.pkg/Resources".
PackageFolder::PackageFolder(const QString& packagePath, const QString& relative, bool create)
    : m_path(relative.isEmpty() ? packagePath : packagePath + QLatin1Char('/') + relative)
{
    // Most often no link lies on the whole way: one call then does what the two steps below do. A
    // link anywhere (a linked home folder, or one inside the package) takes the steps, which tell
    // the two apart and give the error.
    if (!create && !relative.isEmpty()) {
        // A failure here sets no error of its own, since the step-by-step path below redoes the
        // open and records why it failed.
        m_descriptor.reset(NoFollowOpen::wholeFolder(encoded(m_path)));
        if (m_descriptor.isValid())
            return;
    }
    // Reached with `create`, with an empty relative path, or after the single open above failed.
    FileDescriptor folder(NoFollowOpen::folder(encoded(packagePath)));
    if (!folder.isValid()) {
        m_openError = errno;
        fail(QStringLiteral("open the package folder"), packagePath, m_openError);
        return;
    }
    if (!create) {
        if (!relative.isEmpty()) {
            // reset closes the package folder's descriptor once the folder beneath it is open, so
            // only one descriptor is kept.
            folder.reset(NoFollowOpen::beneath(folder.get(), encoded(relative), O_RDONLY | O_DIRECTORY));
            if (!folder.isValid()) {
                m_openError = errno;
                fail(QStringLiteral("open the folder"), m_path, m_openError);
                return;
            }
        }
        m_descriptor = std::move(folder);
        return;
    }
    // SkipEmptyParts makes "a//b/" two components. Only the last one is made; earlier ones must
    // already exist, or childFolder fails and the folder stays closed.
    const QStringList components = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray component = encoded(components.at(i));
        if (i + 1 == components.size() && !NoFollowOpen::makeFolder(folder.get(), component)) {
            fail(QStringLiteral("create the folder"), m_path, errno);
            return;
        }
        // Each component is opened beneath the one before, so a link at any step stops the walk
        // with an error instead of being followed.
        const int next = NoFollowOpen::childFolder(folder.get(), component);
        if (next < 0) {
            m_openError = errno;
            fail(QStringLiteral("open the folder"), m_path, m_openError);
            return;
        }
        folder.reset(next);
    }
    m_descriptor = std::move(folder);
}

PackageFolder::~PackageFolder() = default;

// Plain text joining for messages and callers' paths; nothing is opened or checked.
QString PackageFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

// errno is left as the failed open set it, so callers can tell a missing file or a link on the way
// from other errors.
FileDescriptor PackageFolder::openBeneath(const QString& relative) const
{
    return FileDescriptor(
        NoFollowOpen::beneath(m_descriptor.get(), encoded(relative), O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

std::optional<qint64> PackageFolder::fileSize(const QString& name) const
{
    return FolderEntries::fileSize(m_descriptor.get(), encoded(name));
}

bool PackageFolder::isLink(const QString& name) const
{
    return FolderEntries::isLink(m_descriptor.get(), encoded(name));
}

FileDescriptor PackageFolder::openRegularFile(const QString& name) const
{
    // Non-blocking, so that a pipe put in a file's place cannot stall the open.
    FileDescriptor file(NoFollowOpen::fileForReading(m_descriptor.get(), encoded(name)));
    if (!file.isValid()) {
        fail(QStringLiteral("open"), filePath(name), errno);
        return file;
    }
    // A file that opened but is a folder, pipe or device is refused with EINVAL and closed by
    // reset, so callers only ever get a regular file or an invalid descriptor.
    if (!NoFollowOpen::isRegularFile(file.get())) {
        fail(QStringLiteral("read"), filePath(name), EINVAL);
        file.reset();
    }
    return file;
}

QString PackageFolder::stage(const QString& target, const QByteArray& bytes)
{
    return writeStaged(target, FileDescriptor(), &bytes);
}

QString PackageFolder::stageCopy(const QString& target, const PackageFolder& source, const QString& name)
{
    // The source's message is copied into this folder's error, so the caller reads every failure
    // of a stage from one place.
    FileDescriptor input = source.openRegularFile(name);
    if (!input.isValid()) {
        m_error = source.errorString();
        return QString();
    }
    return writeStaged(target, input, nullptr);
}

QString PackageFolder::stageOutsideCopy(const QString& target, const QString& path)
{
    const FileDescriptor input(NoFollowOpen::plainFile(encoded(path)));
    if (!input.isValid()) {
        fail(QStringLiteral("open"), path, errno);
        return QString();
    }
    return writeStaged(target, input, nullptr);
}

QString PackageFolder::writeStaged(const QString& target, const FileDescriptor& input,
                                   const QByteArray* bytes)
{
    // The suffix is 16 lowercase hex digits, zero-padded, of a random 64-bit number. For example
    // target "Orvelle.plist" gives "Orvelle.plist.00000000a3f1c2d4".
    const QString name = QStringLiteral("%1.%2").arg(
        target, QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    const FileDescriptor output(NoFollowOpen::newFile(m_descriptor.get(), encoded(name)));
    // Nothing was created on this path, so there is nothing to remove.
    if (!output.isValid()) {
        fail(QStringLiteral("create"), filePath(name), errno);
        return QString();
    }
    bool written = true;
    if (bytes) {
        written = output.writeAll(bytes->constData(), bytes->size());
    } else {
        QByteArray buffer(chunkSize, Qt::Uninitialized);
        qint64 count;
        // read returns 0 at the end of the input and a negative count on error. An error makes
        // `written` false and ends the loop.
        while (written && (count = input.read(buffer.data(), chunkSize)) != 0)
            written = count > 0 && output.writeAll(buffer.constData(), count);
    }
    // A short write or a failed sync removes the partly written file, so a failure never leaves a
    // staged file behind. The sync is skipped when setFlushToDisk(false) was called.
    if (!written || (m_flushToDisk && !output.sync())) {
        fail(QStringLiteral("write"), filePath(name), errno);
        FolderEntries::remove(m_descriptor.get(), encoded(name));
        return QString();
    }
    return name;
}

bool PackageFolder::copyOut(const QString& name, const QString& target)
{
    const FileDescriptor input = openRegularFile(name);
    if (!input.isValid())
        return false;
    QFile output(target);
    // NewOnly refuses an existing target, so a file already at `target` is never overwritten.
    if (!output.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_error = QStringLiteral("Could not create %1: %2").arg(target, output.errorString());
        return false;
    }
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    qint64 count;
    while ((count = input.read(buffer.data(), chunkSize)) != 0) {
        if (count < 0 || output.write(buffer.constData(), count) != count) {
            m_error = QStringLiteral("Could not copy %1 to %2").arg(filePath(name), target);
            return false;
        }
    }
    // The copy is always synced to disk, whatever setFlushToDisk says, since it is a file outside
    // the package.
    if (!output.flush() || !FileDescriptor::syncToDisk(output.handle())) {
        m_error = QStringLiteral("Could not write %1: %2").arg(target, output.errorString());
        return false;
    }
    return true;
}

bool PackageFolder::replace(const QString& from, const QString& to)
{
    // renameat replaces an existing `to` in one step, so readers see either the old file or the
    // new one.
    if (!FolderEntries::rename(m_descriptor.get(), encoded(from), encoded(to)))
        return fail(QStringLiteral("rename %1 to").arg(from), filePath(to), errno);
    return true;
}

PackageFolder::Placed PackageFolder::placeNew(const QString& from, const QString& to)
{
    // Only FAILED records an error. Any other result that is not YES leaves m_error as it was, so
    // the caller can look at the place and fall back to replace.
    const Placed placed = FolderEntries::renameNoReplace(m_descriptor.get(), encoded(from), encoded(to));
    if (placed == Placed::FAILED)
        fail(QStringLiteral("rename %1 to").arg(from), filePath(to), errno);
    return placed;
}

bool PackageFolder::remove(const QString& name)
{
    if (!FolderEntries::remove(m_descriptor.get(), encoded(name)))
        return fail(QStringLiteral("remove"), filePath(name), errno);
    return true;
}

// Always returns false, so callers can write `return fail(...)`. m_error is mutable so that const
// readers such as openRegularFile can record why they failed.
bool PackageFolder::fail(const QString& action, const QString& name, int error) const
{
    m_error =
        QStringLiteral("Could not %1 %2: %3").arg(action, name, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

} // namespace Vorn
