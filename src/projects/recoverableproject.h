#pragma once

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
    };

    explicit RecoverableProject(QString path);

    QString getPath() const { return path; }

    // Restores every alternative in `restores` and, when the information list was unreadable,
    // writes a new one naming `alternative` as active. Returns false, after a warning, when the path
    // holds no project extension; throws Vorn::IOException or Vorn::Exception at the first failing
    // step, also before reading or writing a file that a link leads out of the package. Files are
    // replaced only once their new content is complete.
    bool recover() const;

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

private:
    void restore(const Restore& restore) const;
    void rewriteInformation() const;
};

} // namespace Vorn
