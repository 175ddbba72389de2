#include "linuxlauncher.h"

#include <utility>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace Vorn {

namespace {

const int notStarted = -1;

// The folder that holds the item; a trailing "/" names the folder itself, not something in it.
QString parentFolder(const QString& path)
{
    QString item = QDir::cleanPath(path);
    return QFileInfo(item).absolutePath();
}

} // namespace

LinuxLauncher::LinuxLauncher() = default;

LinuxLauncher::LinuxLauncher(Programs programs) : m_programs(std::move(programs))
{}

QString LinuxLauncher::fileUrl(const QString& path)
{
    return QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

int LinuxLauncher::open(const QString& path)
{
    const QString url = fileUrl(path);
    int status = notStarted;
    for (const QStringList& opener : std::as_const(m_programs.openers)) {
        if (opener.isEmpty())
            continue;
        const int result = run(opener.first(), opener.mid(1) << url);
        if (result == 0)
            return 0;
        if (status == notStarted)
            status = result;
    }
    return status;
}

int LinuxLauncher::reveal(const QString& path)
{
    const QString items = QStringLiteral("['%1']").arg(fileUrl(QDir::cleanPath(path)));
    const QStringList arguments{QStringLiteral("call"),
                                QStringLiteral("--session"),
                                QStringLiteral("--timeout"),
                                QString::number(qMax(1, m_programs.boundMs / 1000)),
                                QStringLiteral("--dest"),
                                QStringLiteral("org.freedesktop.FileManager1"),
                                QStringLiteral("--object-path"),
                                QStringLiteral("/org/freedesktop/FileManager1"),
                                QStringLiteral("--method"),
                                QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                                items,
                                QStringLiteral("''")};
    if (run(m_programs.dbusCall, arguments) == 0)
        return 0;
    qDebug() << "No file manager showed the item; opening its folder instead:" << path;
    return open(parentFolder(path));
}

// GUI thread: starts the program without a shell and waits for it within the bound.
int LinuxLauncher::run(const QString& program, const QStringList& arguments) const
{
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(m_programs.boundMs)) {
        qDebug() << "Could not start" << program << ":" << process->errorString();
        delete process;
        return notStarted;
    }
    if (!process->waitForFinished(m_programs.boundMs)) {
        // Still running: it has the item; let it end on its own and clean up after it.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return 0;
    }
    const int status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() * 256 : notStarted;
    if (status != 0)
        qDebug() << program << "ended with status" << status;
    delete process;
    return status;
}

} // namespace Vorn
