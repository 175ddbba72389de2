#include "gnutarrunner.h"

#include <QProcess>

namespace Vorn {

namespace {

const QString tarProgram = QStringLiteral("tar");
// Names are printed one a line, with control characters and backslashes escaped, so that a name
// holding a line break cannot pass for two members.
const QString quoting = QStringLiteral("--quoting-style=escape");
// Lists names as stored: without it tar shows "/etc/x" as "etc/x".
const QString storedNames = QStringLiteral("--absolute-names");

// Owner names are archive text and may hold blanks; numbers keep the size the third field.
const QString numericOwner = QStringLiteral("--numeric-owner");

QStringList lines(const QString& text)
{
    QStringList result = text.split(QLatin1Char('\n'));
    while (!result.isEmpty() && result.constLast().isEmpty())
        result.removeLast();
    return result;
}

// The first character of a verbose line is the entry's type, as `ls -l` writes it.
TarMember::Type typeOf(const QString& verboseLine)
{
    switch (verboseLine.isEmpty() ? char16_t(0) : verboseLine.front().unicode()) {
    case '-':
        return TarMember::Type::REGULAR;
    case 'd':
        return TarMember::Type::DIRECTORY;
    case 'l':
        return TarMember::Type::SYMLINK;
    case 'h':
        return TarMember::Type::HARDLINK;
    default:
        return TarMember::Type::SPECIAL;
    }
}

// The third field of a verbose line ("-rw-r--r-- 0/0 8192 2024-03-07 14:05 ./a.db"); a device
// shows "major,minor" there and gets -1.
qint64 sizeOf(const QString& verboseLine)
{
    const QStringList fields = verboseLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool ok = false;
    const qint64 size = fields.size() > 2 ? fields.at(2).toLongLong(&ok) : -1;
    return ok && size >= 0 ? size : -1;
}

} // namespace

GnuTarRunner::GnuTarRunner(int timeLimitMs) : m_timeoutMs(timeLimitMs)
{}

TarOutcome GnuTarRunner::runTar(const QStringList& arguments, QString* standardOutput) const
{
    TarOutcome outcome;
    QProcess process;
    process.setProgram(tarProgram);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        outcome.errorText = QStringLiteral("tar could not be started: %1").arg(process.errorString());
        return outcome;
    }
    if (!process.waitForFinished(m_timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        outcome.errorText =
            QStringLiteral("tar did not finish within %1 seconds and was stopped.").arg(m_timeoutMs / 1000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    outcome.ok = outcome.exitCode == 0;
    outcome.errorText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    if (standardOutput)
        *standardOutput = QString::fromUtf8(process.readAllStandardOutput());
    return outcome;
}

TarOutcome GnuTarRunner::create(const QString& archivePath, const QString& folder)
{
    return runTar({QStringLiteral("--create"), QStringLiteral("--gzip"), QStringLiteral("--file"),
                   archivePath, QStringLiteral("--directory"), folder, QStringLiteral(".")});
}

TarListing GnuTarRunner::list(const QString& archivePath)
{
    TarListing listing;
    QString names;
    listing.outcome = runTar(
        {QStringLiteral("--list"), quoting, storedNames, QStringLiteral("--file"), archivePath}, &names);
    if (!listing.outcome.ok)
        return listing;
    QString verbose;
    listing.outcome = runTar({QStringLiteral("--list"), QStringLiteral("--verbose"), numericOwner, quoting,
                              storedNames, QStringLiteral("--file"), archivePath},
                             &verbose);
    if (!listing.outcome.ok)
        return listing;
    if (!pairListings(lines(names), lines(verbose), listing.members)) {
        listing.outcome.ok = false;
        listing.outcome.errorText = QStringLiteral("The archive's listings disagree.");
    }
    return listing;
}

bool GnuTarRunner::pairListings(const QStringList& names, const QStringList& verboseLines,
                                QList<TarMember>& members)
{
    members.clear();
    if (names.size() != verboseLines.size())
        return false;
    for (int i = 0; i < names.size(); ++i) {
        // The verbose line of a plain entry ends with its name; a link's goes on with its target.
        const TarMember::Type type = typeOf(verboseLines.at(i));
        const bool plain = type == TarMember::Type::REGULAR || type == TarMember::Type::DIRECTORY;
        if (plain && !verboseLines.at(i).endsWith(QLatin1Char(' ') + names.at(i))) {
            members.clear();
            return false;
        }
        members.append({names.at(i), type, sizeOf(verboseLines.at(i))});
    }
    return true;
}

TarOutcome GnuTarRunner::extract(const QString& archivePath, const QString& folder,
                                 const QStringList& members)
{
    QStringList arguments = {QStringLiteral("--extract"),
                             QStringLiteral("--file"),
                             archivePath,
                             QStringLiteral("--directory"),
                             folder,
                             QStringLiteral("--no-same-owner"),
                             QStringLiteral("--no-same-permissions"),
                             QStringLiteral("--no-recursion"),
                             QStringLiteral("--")};
    arguments.append(members);
    return runTar(arguments);
}

} // namespace Vorn
