#include "filereplace.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/filedescriptor.h"

namespace Vorn {

namespace {

constexpr int noFailure = -1;
std::atomic<int> failingStep{noFailure};

// The error number a step fails with under the test hook: what a full disk or a failing device
// gives for it.
int injectedError(FileReplace::Step step)
{
    return step == FileReplace::Step::WRITE || step == FileReplace::Step::CREATE ? ENOSPC : EIO;
}

bool failsForTesting(FileReplace::Step step)
{
    if (failingStep.load() != int(step))
        return false;
    errno = injectedError(step);
    return true;
}

const char* nameOf(FileReplace::Step step)
{
    switch (step) {
    case FileReplace::Step::CREATE:
        return "create";
    case FileReplace::Step::WRITE:
        return "write";
    case FileReplace::Step::SYNC:
        return "sync";
    case FileReplace::Step::CLOSE:
        return "close";
    case FileReplace::Step::RENAME:
        return "rename";
    }
    return "write";
}

// The staged file's name: beside the file, so that the rename stays on its file system.
QString stagedPathFor(const QString& path)
{
    return QStringLiteral("%1.%2").arg(
        path, QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
}

// Closes the descriptor, reporting what the close said: a network file system may only then tell
// that the data did not reach the server.
bool closeChecked(FileDescriptor& file)
{
    const int descriptor = file.release();
    if (failsForTesting(FileReplace::Step::CLOSE)) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return false;
    }
    return ::close(descriptor) == 0;
}

} // namespace

bool FileReplace::replace(const QString& path, const QByteArray& content, QString* error)
{
    // The file a link names is the one replaced, not the link.
    const QString target = QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path;
    const QString staged = stagedPathFor(target.isEmpty() ? path : target);
    const QByteArray stagedName = QFile::encodeName(staged);
    Step step = Step::CREATE;
    const auto fail = [&] {
        const int cause = errno;
        ::unlink(stagedName.constData());
        if (error)
            *error = QStringLiteral("could not %1 %2: %3")
                         .arg(QString::fromLatin1(nameOf(step)), staged,
                              QString::fromLocal8Bit(std::strerror(cause)));
        return false;
    };

    FileDescriptor file;
    if (!failsForTesting(Step::CREATE))
        file.reset(
            ::open(stagedName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file.isValid()) {
        // Nothing was made: nothing to remove, and the name may be another's.
        const int cause = errno;
        if (error)
            *error = QStringLiteral("could not create %1: %2")
                         .arg(staged, QString::fromLocal8Bit(std::strerror(cause)));
        return false;
    }
    step = Step::WRITE;
    if (failsForTesting(step) || !file.writeAll(content.constData(), content.size()))
        return fail();
    step = Step::SYNC;
    if (failsForTesting(step) || !file.sync())
        return fail();
    step = Step::CLOSE;
    if (!closeChecked(file))
        return fail();
    step = Step::RENAME;
    const QByteArray finalName = QFile::encodeName(target.isEmpty() ? path : target);
    if (failsForTesting(step) || ::rename(stagedName.constData(), finalName.constData()) != 0)
        return fail();
    return true;
}

void FileReplace::failStepForTesting(std::optional<Step> step)
{
    failingStep = step ? int(*step) : noFailure;
}

} // namespace Vorn
