/*
 * Runs BackupDialog in Export mode against a temporary folder to check how Escape and a repeated
 * show event interact with the background task queue. init restarts the TaskManager and waits for
 * idle, so each test starts with a running, empty queue. Each test scripts the modal loop from
 * single-shot timers and from the service's finished signal, whose handler sends Escape once the
 * export is done so that execFor can return. guard ends any dialog still open after a minute.
 */
#include <QDir>
#include <QSemaphore>
#include <QShowEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "backup/backupservice.h"
#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/backupdialog.h"

using namespace Vorn;
using OrvelleTest::TaskPump;

namespace {

// Lists every entry in the folder, hidden ones included but not . and .., so tests can count what
// the export wrote.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Ends a dialog that would otherwise hang the test.
void guard(QDialog& dialog)
{
    // done(-1) makes exec return -1, a value no test expects, so a stuck dialog fails the
    // comparison instead of blocking forever.
    QTimer::singleShot(60000, &dialog, [&dialog] { dialog.done(-1); });
}

} // namespace

class TestBackupDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(OrvelleTest::CatalogueProbe::initialise()); }

    void init()
    {
        TaskManager::instance().restart();
        QVERIFY(TaskPump::waitForIdle());
    }

    // Escape before the queue had stopped used to end exec() with the queue stopped for good.
    void escapeWhileWorkingNeitherClosesNorLeavesTheQueueStopped()
    {
        // The worker is busy, so the queue cannot stop before the Escape arrives.
        auto gate = std::make_shared<QSemaphore>();
        // The task blocks on the semaphore until the timer lambda releases it, which happens only
        // after Escape and close() have been tried.
        TaskManager::addTask(Vorn::SimpleTask([gate] { gate->acquire(); }));
        QTemporaryDir folder;
        BackupDialog dialog(BackupDialog::Export);
        guard(dialog);
        bool openAfterEscape = false;
        QTimer::singleShot(0, &dialog, [&dialog, &openAfterEscape, gate] {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            dialog.close();
            // Recorded before the release, so it reflects the dialog's state while the worker is
            // still blocked.
            openAfterEscape = dialog.isVisible();
            gate->release();
        });
        // Escape once the work has ended still reports the success, so the caller reloads.
        connect(&dialog.service(), &Vorn::BackupService::finished, &dialog, [&dialog] {
            QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        });

        // execFor returns 1 after the Escape triggered by finished. A single entry in the folder
        // shows that one export was written.
        QCOMPARE(dialog.execFor(folder.path()), 1);
        QVERIFY(openAfterEscape);
        QVERIFY(!TaskManager::instance().isStopped());
        QCOMPARE(entries(folder.path()).size(), 1);
        QVERIFY(TaskPump::waitForIdle());
    }

    void showingAgainNeverStartsASecondJob()
    {
        QTemporaryDir folder;
        BackupDialog dialog(BackupDialog::Export);
        guard(dialog);
        QSignalSpy finished(&dialog.service(), &Vorn::BackupService::finished);
        QTimer::singleShot(0, &dialog, [&dialog] {
            // A second show event is sent from inside the running loop; the finished spy must
            // still count exactly one job.
            QShowEvent again;
            QCoreApplication::sendEvent(&dialog, &again);
        });
        connect(&dialog.service(), &Vorn::BackupService::finished, &dialog, [&dialog] {
            QTimer::singleShot(0, &dialog, [&dialog] { QTest::keyClick(&dialog, Qt::Key_Escape); });
        });

        QCOMPARE(dialog.execFor(folder.path()), 1);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(entries(folder.path()).size(), 1);
        QVERIFY(!TaskManager::instance().isStopped());
    }
};

ORVELLE_TEST_MAIN(TestBackupDialog)
#include "tst_backupdialog.moc"
