#pragma once

#include <memory>

#include <QDialog>
#include <QString>

namespace Ui {
class backup;
}

namespace Vorn {

class BackupService;

// Exports the whole catalogue into a backup archive, or imports one in its place. Thin: it picks
// the archive or folder, shows the status, and leaves the work to BackupService. It cannot be
// closed while the work runs, so the task queue is always running again once it has closed.
//
// Callers create it on the stack, run exec() and act on the result (1: the export or import
// succeeded; 0: cancelled, refused or failed).
class BackupDialog : public QDialog
{
    Q_OBJECT

public:
    enum Type
    {
        Import = 0,
        Export = 1,
    };

    explicit BackupDialog(Type kind, QWidget* parent = nullptr);
    ~BackupDialog() override;

    Type getType() const { return type; }

    // Asks for the archive to import (and for confirmation) or the folder to export to, then runs.
    int exec() override;
    // Runs for an archive or folder already chosen (and, for an import, confirmed).
    int execFor(const QString& path);

    // The archive chosen for an import; read by the set-up wizard after exec().
    QString importFile;

    BackupService& service() const { return *m_backupService; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QString pickPath();
    bool confirmImport(const QString& path) const;
    void showStatus(const QString& text);
    void showOutcome(bool succeeded, const QString& message);
    bool isWorking() const;

    std::unique_ptr<Ui::backup> ui;
    const Type type;
    QString exportDirectory;
    bool failed = false;
    bool m_started = false;
    bool m_ended = false;
    BackupService* m_backupService = nullptr;
};

} // namespace Vorn
