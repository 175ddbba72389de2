#include "gnutarrunner.h"

#include <exception>

#include "core/systemcall.h"

namespace Vorn {

namespace {

const QString tarProgram = QStringLiteral("tar");
// Names are printed one a line, with control characters and backslashes escaped, so that a name
// holding a line break cannot pass for two members.
const QString quoting = QStringLiteral("--quoting-style=escape");
// Lists names as stored: without it tar shows "/etc/x" as "etc/x".
const QString storedNames = QStringLiteral("--absolute-names");

TarOutcome runTar(const QStringList& arguments, QString* standardOutput = nullptr)
{
    TarOutcome outcome;
    try {
        const SystemCallResult result = systemCallWithStatus(tarProgram, arguments);
        outcome.exitCode = result.crashed ? -1 : result.exitCode;
        outcome.ok = result.succeeded();
        outcome.errorText = result.standardError.trimmed();
        if (standardOutput)
            *standardOutput = result.standardOutput;
    } catch (const std::exception& exception) {
        outcome.errorText = QString::fromLocal8Bit(exception.what());
    }
    return outcome;
}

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

} // namespace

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
    listing.outcome = runTar({QStringLiteral("--list"), QStringLiteral("--verbose"), quoting, storedNames,
                              QStringLiteral("--file"), archivePath},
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
        members.append({names.at(i), type});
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
