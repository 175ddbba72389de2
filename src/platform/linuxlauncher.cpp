#include "linuxlauncher.h"

#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "platform/platformlogging.h"

namespace Vorn {

namespace {

const int notNormal = -1;

struct HelperEnd
{
    bool started = false;
    // Wait status: 256 times the exit code, -1 after a crash or when it never started.
    int status = notNormal;
};

using HelperDone = std::function<void(const HelperEnd&)>;
using Programs = LinuxLauncher::Programs;

// The folder that holds the item; a trailing "/" names the folder itself, not something in it.
QString parentFolder(const QString& path)
{
    QString item = QDir::cleanPath(path);
    return QFileInfo(item).absolutePath();
}

// GUI thread: starts the program without a shell and returns at once. `done` runs from the event
// loop once the program has ended, could not start, or is still running after `boundMs` (then it
// has the item: status 0, and it is left to end on its own).
void runHelper(const QString& program, const QStringList& arguments, int boundMs, HelperDone done)
{
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    auto reported = std::make_shared<bool>(false);
    auto report = [reported, done = std::move(done)](const HelperEnd& end) {
        if (*reported)
            return;
        *reported = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [done, end] { done(end); });
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, report](QProcess::ProcessError error) {
                         // A crash ends in finished() as well.
                         if (error != QProcess::FailedToStart)
                             return;
                         qCDebug(lcPlatform)
                             << "Could not start" << process->program() << ":" << process->errorString();
                         report({false, notNormal});
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int exitCode, QProcess::ExitStatus exitStatus) {
                         const int status = exitStatus == QProcess::NormalExit ? exitCode * 256 : notNormal;
                         if (status != 0)
                             qCDebug(lcPlatform) << process->program() << "ended with status" << status;
                         report({true, status});
                         process->deleteLater();
                     });
    auto* bound = new QTimer(process);
    bound->setSingleShot(true);
    QObject::connect(bound, &QTimer::timeout, process, [report] { report({true, 0}); });
    bound->start(boundMs);
    process->start();
}

// What the openers tried so far made of the item.
struct OpenAttempt
{
    // A status of an opener that was started, the first one; -1 while there is none.
    int firstStatus = notNormal;
    // The first failure that was not "no application for it".
    bool refused = false;
    int refusedStatus = notNormal;
};

// Tries the openers from `index` on, one after the other, until one takes the item.
void openFrom(std::shared_ptr<const Programs> programs, const QString& url, int index, OpenAttempt attempt,
              Launcher::Done done)
{
    if (index >= programs->openers.size()) {
        if (attempt.refused)
            done({Launcher::Outcome::REFUSED, attempt.refusedStatus});
        else
            done({Launcher::Outcome::NO_HANDLER, attempt.firstStatus});
        return;
    }
    const LinuxLauncher::Opener& opener = programs->openers.at(index);
    if (opener.command.isEmpty()) {
        openFrom(std::move(programs), url, index + 1, attempt, std::move(done));
        return;
    }
    const int noHandlerStatus = opener.noHandlerExitCode * 256;
    const QStringList arguments = opener.command.mid(1) << url;
    const int boundMs = programs->boundMs;
    runHelper(opener.command.first(), arguments, boundMs,
              [programs, url, index, attempt, done, noHandlerStatus](const HelperEnd& end) mutable {
                  if (end.started && end.status == 0) {
                      done({Launcher::Outcome::TAKEN, 0});
                      return;
                  }
                  if (end.started && attempt.firstStatus == notNormal)
                      attempt.firstStatus = end.status;
                  if (end.started && end.status != noHandlerStatus && !attempt.refused) {
                      attempt.refused = true;
                      attempt.refusedStatus = end.status;
                  }
                  openFrom(std::move(programs), url, index + 1, attempt, std::move(done));
              });
}

} // namespace

LinuxLauncher::LinuxLauncher() : m_programs(std::make_shared<const Programs>())
{}

LinuxLauncher::LinuxLauncher(Programs programs)
    : m_programs(std::make_shared<const Programs>(std::move(programs)))
{}

QString LinuxLauncher::fileUrl(const QString& path)
{
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

void LinuxLauncher::open(const QString& path, Done done)
{
    openFrom(m_programs, fileUrl(path), 0, OpenAttempt(), std::move(done));
}

void LinuxLauncher::reveal(const QString& path, Done done)
{
    const QString items = QStringLiteral("['%1']").arg(fileUrl(QDir::cleanPath(path)));
    const QStringList arguments{QStringLiteral("call"),
                                QStringLiteral("--session"),
                                QStringLiteral("--timeout"),
                                QString::number(qMax(1, m_programs->boundMs / 1000)),
                                QStringLiteral("--dest"),
                                QStringLiteral("org.freedesktop.FileManager1"),
                                QStringLiteral("--object-path"),
                                QStringLiteral("/org/freedesktop/FileManager1"),
                                QStringLiteral("--method"),
                                QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                items,
                                QStringLiteral("''")};
    std::shared_ptr<const Programs> programs = m_programs;
    runHelper(programs->dbusCall, arguments, programs->boundMs,
              [programs, path, done = std::move(done)](const HelperEnd& end) {
                  if (end.started && end.status == 0) {
                      done({Outcome::TAKEN, 0});
                      return;
                  }
                  qCDebug(lcPlatform)
                      << "No file manager showed the item; opening its folder instead:" << path;
                  openFrom(programs, fileUrl(parentFolder(path)), 0, OpenAttempt(), done);
              });
}

} // namespace Vorn
