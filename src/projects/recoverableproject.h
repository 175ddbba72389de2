#pragma once

#include <functional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// A damaged package and how to repair it from what the package itself holds. Built by
// isProjectRecoverable (on the task queue's worker), copied by value to the GUI thread, where
// recover() runs.
class RecoverableProject
{
public:
    // One alternative whose MetaData.plist and ProjectData come back from one of its own backups.
    struct Restore
    {
        QString alternative;
        QString backup;
        // When the backup was saved: its MetaData.plist's modification time as the search saw it.
        // The alternative goes back to that moment, newer work in it included.
        QDateTime saved;
    };

    // A file the repair reads or replaces, as the search saw it (links not followed).
    struct FileStamp
    {
        // Relative to the package, such as "Alternatives/000/ProjectData".
        QString file;
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        quint64 inode = 0;

        bool operator==(const FileStamp& other) const;
        bool operator!=(const FileStamp& other) const { return !(*this == other); }
    };

    // What recover() did.
    struct Outcome
    {
        enum class Result
        {
            // The path holds no project extension; nothing was touched.
            UNSUPPORTED,
            // A file changed since the search (the user saved the project, say); nothing was
            // touched and `reason` names the file.
            SKIPPED,
            // The files were replaced, yet the package still does not read as the catalogue reads
            // it; `reason` says why. Not a repair.
            STILL_UNREADABLE,
            REPAIRED
        };

        Result result = Result::UNSUPPORTED;
        // Folder under the data folder that holds a copy of every non-empty file the repair
        // replaced, at its path inside the package; empty when the repair replaced none.
        QString keptFolder;
        QString reason;

        // True only for a completed repair.
        explicit operator bool() const { return result == Result::REPAIRED; }
    };

    // Renames `from` over `to`, both names inside the folder `folder`, as renameat(2) does: 0 on
    // success, -1 with errno set otherwise. The repair commits every file through it.
    using RenameAt = std::function<int(int folder, const char* from, const char* to)>;

    explicit RecoverableProject(QString path);

    QString getPath() const { return path; }

    // Records the files the repair would read or replace as they are now; the search calls it
    // once it has chosen what to repair.
    void stampFiles();
    // The files recorded by stampFiles() that differ on disk now, as "file: what changed".
    QStringList changedFiles() const;

    // Restores every alternative in `restores` and, when the information list was unreadable,
    // writes a new one naming `alternative` as active. Before any change, every non-empty file it
    // will replace is copied into a new folder under the data folder (logged and returned in the
    // outcome). The new files are written beside their targets first and then renamed over them
    // one after the other; when a rename fails, the files already replaced get their old content
    // back. Throws Vorn::IOException or Vorn::Exception at the first failing step, also before
    // reading or writing through a link. Skips (and changes nothing) when a file recorded by
    // stampFiles() changed since.
    Outcome recover() const;
    // The same, committing through `renameAt` instead of renameat(2).
    Outcome recover(const RenameAt& renameAt) const;

    QString path;
    // The alternative a rewritten information list makes active; the first one restored otherwise.
    QString alternative;
    // Backup folder for `alternative`: empty when its own data stays, "." when none was chosen.
    QString backup = QStringLiteral(".");
    // Every damaged alternative with a usable backup of its own, in name order.
    QList<Restore> restores;
    // Numbers of all numbered alternative folders (0 to 999), in name order.
    QList<quint32> alternativeNumbers;
    // Some alternative is restored from a backup, i.e. `restores` is not empty.
    bool hasBackup = false;
    bool informationReadable = false;
    // `alternative` keeps its own data: the newest usable alternative of a package whose
    // information list was unreadable.
    bool alternativeIsNewest = false;
    // Set by stampFiles().
    QList<FileStamp> stamps;

private:
    QStringList filesToStamp() const;
};

} // namespace Vorn
