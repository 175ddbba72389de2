/*
 * Finds out whether the user can still get a given number of inotify watches by actually taking
 * them. It opens one instance and puts one watch on each freshly made subfolder; closing the
 * instance releases them all again. The result is a readable reason for a skip and includes the
 * kernel's limit, read from /proc where possible.
 */
#include "support/watchbudget.h"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace OrvelleTest {

namespace {

QString systemSetting(const char* name)
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/%1").arg(QString::fromLatin1(name)));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().trimmed());
}

} // namespace

QString WatchBudget::shortfall(int watches)
{
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        if (errno == EMFILE)
            return QStringLiteral(
                       "No inotify instance left for this user (fs.inotify.max_user_instances is %1): "
                       "other processes of the user hold them all")
                .arg(systemSetting("max_user_instances"));
        return QStringLiteral("inotify is not available: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QString reason;
    QTemporaryDir folder;
    for (int i = 0; i < watches && reason.isEmpty() && folder.isValid(); ++i) {
        // Each watch gets its own folder, because a second watch on an already watched path reuses
        // the first and would not count.
        const QString path = folder.filePath(QString::number(i));
        QDir().mkpath(path);
        // Errors other than ENOSPC do not end the loop; at the first ENOSPC, i is the number of
        // watches already held.
        if (::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_CREATE) >= 0 || errno != ENOSPC)
            continue;
        reason =
            QStringLiteral("The user's inotify watches are exhausted (fs.inotify.max_user_watches is %1, "
                           "%2 more could be had): other processes of the user hold them")
                .arg(systemSetting("max_user_watches"), QString::number(i));
    }
    ::close(fd);
    return reason;
}

} // namespace OrvelleTest
