#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QTemporaryDir>

#include "database/databaseversion.h"

namespace Vorn {

class TarRunner;

// Puts the content of a backup archive in place of the live catalogue. GUI thread, with the task
// queue stopped, its queued work discarded and its connections closed. Each step throws
// IOException with the text for the user; the live files change only in swapIn(), which puts them
// back itself when it fails.
class BackupImporter
{
public:
    explicit BackupImporter(std::shared_ptr<TarRunner> tar);
    ~BackupImporter();

    // Lists the archive, accepts exactly the three members as regular files, extracts only those
    // into a fresh private folder in the data folder and checks them: both databases open
    // read-only and pass an integrity check, the catalogue's version is a known one no newer than
    // ours, the root-paths table is there and the settings file reads.
    void unpackAndCheck(const QString& archivePath);
    // The version read by unpackAndCheck().
    DatabaseVersion backupVersion() const { return version; }
    // Writes an archive of the live files beside the imported one and returns its path.
    QString exportSafetyCopy(const QString& archivePath);
    // Replaces both databases and the settings file, keeping the old ones as ".last" until the
    // swap is complete; on failure puts them back and throws. When they cannot all be put back the
    // message names where the copies are.
    void swapIn();

private:
    void unpack(const QString& archivePath);
    void checkCatalogue();
    void checkRootPaths() const;
    void checkSettings() const;
    QString unpacked(const QString& member) const;

    std::shared_ptr<TarRunner> tar;
    std::unique_ptr<QTemporaryDir> unpackFolder;
    DatabaseVersion version = DatabaseVersion::Unknown;
};

} // namespace Vorn
