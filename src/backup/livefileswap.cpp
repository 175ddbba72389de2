#include "livefileswap.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "backup/backuplogging.h"
#include "core/constants.h"
#include "core/exception.h"
#include "platform/filedescriptor.h"
#include "platform/filereplace.h"
#include "platform/openfilescan.h"

namespace Vorn {

const QString LiveFileSwap::lastSuffix = QStringLiteral(".last");
const QString LiveFileSwap::newSuffix = QStringLiteral(".new");
const QStringList LiveFileSwap::journalSuffixes = {QStringLiteral("-wal"), QStringLiteral("-shm"),
                                                   QStringLiteral("-journal")};

namespace {

const QString liveKey = QStringLiteral("live");
const QString existedKey = QStringLiteral("existed");
const QString replacedKey = QStringLiteral("replaced");

// One file the swap changes: a replaced file, or a database's journal file that only moves aside.
struct Entry
{
    QString live;
    bool existed = false;
    bool replaced = false;

    QString last() const { return live + LiveFileSwap::lastSuffix; }
    QString staged() const { return live + LiveFileSwap::newSuffix; }
};

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool removeIfTaken(const QString& path)
{
    return !pathTaken(path) || QFile::remove(path);
}

// A copy that never overwrites and is on the disk before it returns.
bool copyDurably(const QString& source, const QString& target)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    ok = ok && out.flush() && FileDescriptor::syncToDisk(out.handle());
    if (!ok)
        out.remove();
    return ok;
}

QStringList databasePaths(const QList<Entry>& entries)
{
    QStringList paths;
    for (const Entry& entry : entries)
        paths << entry.live << entry.last() << entry.staged();
    return paths;
}

// Refuses while this process holds any of the files: a connection left open would go on with the
// moved or deleted files, and what it wrote then would be lost.
void checkNothingHeldOpen(const QList<Entry>& entries)
{
    const QStringList open = OpenFileScan::openAmong(databasePaths(entries));
    if (!open.isEmpty())
        throw IOException(QStringLiteral("The catalogue is still open (%1). Nothing was replaced.")
                              .arg(open.join(QStringLiteral(", "))));
}

bool writeJournal(const QList<Entry>& entries)
{
    QJsonArray array;
    for (const Entry& entry : entries)
        array.append(
            QJsonObject{{liveKey, entry.live}, {existedKey, entry.existed}, {replacedKey, entry.replaced}});
    QString error;
    if (FileReplace::replace(LiveFileSwap::journalPath(), QJsonDocument(array).toJson(), &error))
        return true;
    qCWarning(lcBackup).noquote()
        << QStringLiteral("Could not write the journal of the catalogue swap: %1").arg(error);
    return false;
}

bool readJournal(QList<Entry>& entries)
{
    QFile file(LiveFileSwap::journalPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return false;
    entries.clear();
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QString live = object.value(liveKey).toString();
        if (live.isEmpty())
            return false;
        entries.append({live, object.value(existedKey).toBool(), object.value(replacedKey).toBool()});
    }
    return !entries.isEmpty();
}

// Puts the previous files back from whatever state the swap reached. A replaced file whose staged
// copy is gone was put in place; a ".last" copy means the previous file was moved aside. Returns
// the copies that could not be put back.
QStringList rollBack(const QList<Entry>& entries)
{
    QStringList kept;
    for (const Entry& entry : entries) {
        if (entry.existed) {
            if (!pathTaken(entry.last()))
                continue;
            if (!removeIfTaken(entry.live) || !QFile::rename(entry.last(), entry.live))
                kept.append(entry.last());
        } else if (entry.replaced && !pathTaken(entry.staged()) && !removeIfTaken(entry.live)) {
            kept.append(entry.live);
        }
    }
    for (const Entry& entry : entries) {
        if (entry.replaced && !removeIfTaken(entry.staged()))
            kept.append(entry.staged());
    }
    return kept;
}

// Moves what is still there aside and puts every staged file in place. False at the first step
// that fails.
bool rollForward(const QList<Entry>& entries, const std::function<void(int)>& beforeRename)
{
    int step = 0;
    auto rename = [&step, &beforeRename](const QString& from, const QString& to) {
        if (beforeRename)
            beforeRename(step);
        ++step;
        return !pathTaken(to) && QFile::rename(from, to);
    };
    for (const Entry& entry : entries) {
        const bool pending = !entry.replaced || pathTaken(entry.staged());
        if (pending && entry.existed && pathTaken(entry.live) && !rename(entry.live, entry.last()))
            return false;
    }
    for (const Entry& entry : entries) {
        if (entry.replaced && pathTaken(entry.staged()) && !rename(entry.staged(), entry.live))
            return false;
    }
    return true;
}

// The swap is complete: the previous files and the journal go.
bool discardLastCopies(const QList<Entry>& entries)
{
    bool all = true;
    for (const Entry& entry : entries)
        all = removeIfTaken(entry.last()) && all;
    return removeIfTaken(LiveFileSwap::journalPath()) && all;
}

QList<Entry> entriesFor(const QList<LiveFileSwap::Replacement>& replacements)
{
    QList<Entry> entries;
    for (const LiveFileSwap::Replacement& replacement : replacements) {
        entries.append({replacement.live, pathTaken(replacement.live), true});
        if (!replacement.database)
            continue;
        // A journal left beside the new file would be read as part of it.
        for (const QString& suffix : LiveFileSwap::journalSuffixes) {
            if (pathTaken(replacement.live + suffix))
                entries.append({replacement.live + suffix, true, false});
        }
    }
    return entries;
}

} // namespace

LiveFileSwap::LiveFileSwap(QList<Replacement> swaps) : m_replacements(std::move(swaps))
{}

LiveFileSwap::~LiveFileSwap()
{
    for (const QString& path : std::as_const(m_staged))
        QFile::remove(path);
}

QString LiveFileSwap::journalPath()
{
    return QDir(dataFolderPath()).filePath(QStringLiteral(".backup-swap.json"));
}

void LiveFileSwap::checkNoLeftovers(const QStringList& livePaths)
{
    if (pathTaken(journalPath()))
        throw IOException(
            QStringLiteral("An earlier import was interrupted and could not be finished (%1). Restart "
                           "Orvelle and try again. Stopping backup import...")
                .arg(journalPath()));
    for (const QString& live : livePaths) {
        QStringList candidates = {live};
        for (const QString& suffix : journalSuffixes)
            candidates.append(live + suffix);
        for (const QString& path : std::as_const(candidates)) {
            if (pathTaken(path + lastSuffix))
                throw IOException(
                    QStringLiteral(
                        "An earlier import left %1. Move it away and try again. Stopping backup import...")
                        .arg(path + lastSuffix));
        }
    }
}

QString LiveFileSwap::recoverInterrupted()
{
    const QString journal = journalPath();
    if (!pathTaken(journal)) {
        // Copies staged by a swap that never began: nothing live changed.
        QStringList removed;
        for (const QString& live : {mainDatabasePath(), rootPathsDatabasePath(), settingsFilePath()}) {
            if (pathTaken(live + newSuffix) && QFile::remove(live + newSuffix))
                removed.append(live + newSuffix);
        }
        return removed.isEmpty() ? QString()
                                 : QStringLiteral("Removed the copies of an import that never began: %1")
                                       .arg(removed.join(QStringLiteral(", ")));
    }
    QList<Entry> entries;
    if (!readJournal(entries))
        return QStringLiteral("The journal of an interrupted import cannot be read: %1").arg(journal);
    // Every file is moved aside before any is put in place, and the ".last" copies go only once all
    // are in place: while a staged copy is left, a replaced file without one was put in place only
    // if its previous file is kept as ".last" (or it had none). Finished when every file is there to
    // put in place, else rolled back.
    const bool stagedLeft = std::any_of(entries.cbegin(), entries.cend(), [](const Entry& entry) {
        return entry.replaced && pathTaken(entry.staged());
    });
    bool complete = true;
    for (const Entry& entry : std::as_const(entries)) {
        if (!entry.replaced || pathTaken(entry.staged()))
            continue;
        const bool placed =
            pathTaken(entry.live) && (!entry.existed || !stagedLeft || pathTaken(entry.last()));
        complete = complete && placed;
    }
    if (complete && rollForward(entries, {})) {
        if (!discardLastCopies(entries))
            qCWarning(lcBackup) << "Backup import could not remove all of the .last temporary files.";
        return QStringLiteral("An interrupted backup import was completed.");
    }
    const QStringList kept = rollBack(entries);
    if (!kept.isEmpty())
        return QStringLiteral("An interrupted backup import could not be rolled back; the previous files "
                              "are kept at: %1")
            .arg(kept.join(QStringLiteral(", ")));
    removeIfTaken(journal);
    return QStringLiteral("An interrupted backup import was rolled back.");
}

void LiveFileSwap::recoverInterruptedAtStart()
{
    const QString done = recoverInterrupted();
    if (!done.isEmpty())
        qCWarning(lcBackup).noquote() << "Backup import:" << done;
}

void LiveFileSwap::stage()
{
    for (const Replacement& replacement : std::as_const(m_replacements)) {
        const QString target = replacement.live + newSuffix;
        QDir().mkpath(QFileInfo(replacement.live).absolutePath());
        if (!copyDurably(replacement.source, target))
            throw IOException(replacement.copyFailure);
        m_staged.append(target);
    }
}

void LiveFileSwap::commit()
{
    QStringList lives;
    for (const Replacement& replacement : std::as_const(m_replacements))
        lives.append(replacement.live);
    checkNoLeftovers(lives);
    const QList<Entry> entries = entriesFor(m_replacements);
    checkNothingHeldOpen(entries);
    if (!writeJournal(entries))
        throw IOException(m_replacements.constFirst().renameFailure);
    // From here the journal speaks for the staged files.
    m_staged.clear();
    bool placed = false;
    QString failure;
    try {
        placed = rollForward(entries, [this, &entries](int step) {
            if (m_beforeRename)
                m_beforeRename(step);
            // Nothing may have opened them since the first look.
            checkNothingHeldOpen(entries);
        });
    } catch (const IOException& exception) {
        failure = exception.message();
    }
    if (placed) {
        if (!discardLastCopies(entries))
            qCWarning(lcBackup) << "Backup import could not remove all of the .last temporary files.";
        return;
    }
    if (failure.isEmpty()) {
        // The first replacement whose file is not in place names the step that failed.
        failure = m_replacements.constLast().renameFailure;
        for (const Replacement& replacement : std::as_const(m_replacements)) {
            if (pathTaken(replacement.live + newSuffix)) {
                failure = replacement.renameFailure;
                break;
            }
        }
    }
    qCInfo(lcBackup) << "Backup import failed. Reverting to last files if possible...";
    const QStringList kept = rollBack(entries);
    if (kept.isEmpty()) {
        removeIfTaken(journalPath());
        throw IOException(failure);
    }
    qCWarning(lcBackup)
        << "Some copy or rename operations were uncessessful while reverting after backup import "
           "failure.";
    throw IOException(QStringLiteral("%1 The previous files could not all be put back; they are kept at: %2")
                          .arg(failure, kept.join(QStringLiteral(", "))));
}

} // namespace Vorn
