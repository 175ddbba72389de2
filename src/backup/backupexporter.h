#pragma once

#include <memory>

#include <QDateTime>
#include <QString>

namespace Vorn {

class TarRunner;

// Packs the live catalogue (both databases and the settings file) into a new backup archive.
// Any thread but the queue's (the backup runs it on a pool thread), with the task queue stopped and
// its connections closed: the files must not change while they are copied.
class BackupExporter
{
public:
    explicit BackupExporter(std::shared_ptr<TarRunner> tarRunner);

    // Writes "Orvelle-Backup-<when>.ovbk" into `folder` and returns its path. Never overwrites a
    // file. The copies are staged in a fresh private folder inside `folder`, and only that folder is
    // ever removed. Succeeds only when tar exited with 0 and the archive lists exactly the three
    // members; a failed archive is removed. Throws IOException with the text for the user.
    QString exportTo(const QString& folder, const QDateTime& when = QDateTime::currentDateTime());

private:
    void stageLiveFiles(const QString& staging) const;
    void pack(const QString& archivePath, const QString& staging) const;

    std::shared_ptr<TarRunner> m_tar;
};

} // namespace Vorn
