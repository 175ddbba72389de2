#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "database/databaseversion.h"

namespace Vorn {

class TarRunner;

// Puts the content of a backup archive in place of the live catalogue. Any thread but the task
// queue's, with the queue stopped and its connections closed (its queued work waits). Each step
// throws IOException with the text for the user; the live files change only in swapIn(), which puts
// them back itself when it fails.
class BackupImporter
{
public:
    // Far more than any catalogue file; a member stated larger is a bomb or not ours.
    static constexpr qint64 defaultMemberCap = qint64(4) << 30;

    explicit BackupImporter(std::shared_ptr<TarRunner> tarRunner, qint64 largestMember = defaultMemberCap);
    ~BackupImporter();

    // Lists the archive, accepts exactly the three members as regular files whose stated sizes fit
    // the cap and the free space of the data folder, extracts only those into a fresh private
    // folder in the data folder and checks them: both databases open read-only and pass an
    // integrity check, the catalogue's version is a known one no newer than ours, the root-paths
    // table is there and the settings file reads. Nothing is written before the sizes passed.
    void unpackAndCheck(const QString& archivePath);
    // The version read by unpackAndCheck().
    DatabaseVersion backupVersion() const { return m_version; }
    // True when the live catalogue was made by this process and holds no project and no monitored
    // folder: nothing of the user's would be lost, so no safety copy is needed.
    static bool liveCatalogueIsNewAndEmpty();
    // Writes an archive of the live files into the data folder (the imported one may sit on a
    // medium that cannot be written) and returns its path.
    QString exportSafetyCopy();
    // Replaces both databases and the settings file through a LiveFileSwap: staged beside the live
    // files first, then renamed in under a journal; on failure puts them back and throws. When they
    // cannot all be put back the message names where the copies are.
    void swapIn(const std::function<void(int step)>& beforeRename = {});

private:
    void unpack(const QString& archivePath);
    void checkCatalogue();
    void checkRootPaths() const;
    void checkSettings() const;
    QString unpacked(const QString& member) const;

    std::shared_ptr<TarRunner> m_tar;
    qint64 m_memberCap;
    std::unique_ptr<QTemporaryDir> m_unpackFolder;
    DatabaseVersion m_version = DatabaseVersion::Unknown;
};

} // namespace Vorn
