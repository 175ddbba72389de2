/*
 * Tests the release dialog for one project row against a real catalogue database. Each test opens
 * the dialog through loadedDialog, edits fields and clicks Done. It then reads the stored columns
 * through CatalogueProbe and often reopens the dialog to check what loads back. initTestCase fixes
 * the time zone once, and init rewrites the projects table before every test, so each test starts
 * from the same released row. The last test blocks the task queue with a gate to show that Cancel
 * clicked during a save still ends with the save's result.
 */
#include <ctime>

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "database/simpletask.h"
#include "database/taskmanager.h"
#include "support/callbackgate.h"
#include "support/catalogueprobe.h"
#include "support/testenvironment.h"
#include "ui/calendar/monthlycalendar.h"
#include "ui/dialogs/releasedialog.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;

namespace {

// Upper bound for every wait in this file; loading and saving finish later than the calls that
// start them, so checks poll up to this limit.
constexpr int waitMs = 15000;
constexpr qint64 projectId = 7;

// Returns a shown dialog once its Done button is enabled, which the tests take as the sign that
// loading finished; an empty pointer means the load did not finish within waitMs, and each caller
// QVERIFYs it.
QSharedPointer<ReleaseDialog> loadedDialog()
{
    QSharedPointer<ReleaseDialog> dialog = ReleaseDialog::create(projectId);
    dialog->show();
    if (!QTest::qWaitFor([&dialog] { return dialog->doneButton->isEnabled(); }, waitMs))
        return {};
    return dialog;
}

// The column argument is pasted into the SELECT unquoted, so callers can pass an SQL expression
// such as a date() call as well as a plain column name.
QVariant stored(const QString& column)
{
    return CatalogueProbe::value(QStringLiteral("SELECT %1 FROM projects WHERE project_id=%2")
                                     .arg(column, QString::number(projectId)));
}

} // namespace

class TestReleaseDialog : public QObject
{
    Q_OBJECT

private slots:
    // Sao Paulo began summer time at midnight on 2018-11-04: that day has no 00:00. Set before any
    // local time is computed, for Qt and for SQLite's 'localtime' alike.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QStringLiteral("/usr/share/zoneinfo/America/Sao_Paulo")), "tzdata is missing");
        // TZ must be set and tzset called before anything computes local time, since the C library
        // reads the zone from TZ only when tzset runs.
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
        QVERIFY(CatalogueProbe::initialise());
    }

    void init()
    {
        // Deleting and reinserting gives every test a publicly released project with a release
        // date, so one test's save cannot leak into the next.
        QVERIFY(CatalogueProbe::exec(QStringLiteral("DELETE FROM projects")));
        QVERIFY(CatalogueProbe::exec(
            QStringLiteral(
                "INSERT INTO projects (project_id, filepath, filename, name, bpm, number_of_tracks, "
                "sample_rate, publicly_released, release_date) VALUES (%1, '/music/', 'P.logicx', "
                "'P', 120, 1, 44100, 1, 1700000000)")
                .arg(projectId)));
    }

    // Each row would break naive SQL quoting or chained QString::arg substitution: embedded
    // quotes, numbered placeholders, and a fragment shaped like an extra SET clause, which the
    // completed check below shows had no effect.
    void textsAreStoredAndShownAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("quotes") << "It's \"done\" ''";
        QTest::newRow("placeholders") << "%2 then %1 and %9";
        QTest::newRow("statement") << "x', completed='1' WHERE 1=1; --";
    }

    void textsAreStoredAndShownAsTyped()
    {
        QFETCH(QString, text);
        QSharedPointer<ReleaseDialog> dialog = loadedDialog();
        QVERIFY(dialog);
        const QList<QLineEdit*> edits = {dialog->releaseNameEdit, dialog->artistNameEdit, dialog->albumEdit,
                                         dialog->isrcEdit, dialog->upcEdit};
        // Appending the index makes the five values differ, so a save or load that swaps fields
        // fails the comparison.
        for (int i = 0; i < edits.size(); ++i)
            edits.at(i)->setText(text + QString::number(i));
        dialog->doneButton->click();
        // The database is read only after the dialog has closed accepted, which the poll waits
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), 1, waitMs);
        QCOMPARE(stored(QStringLiteral("release_name")).toString(), text + QStringLiteral("0"));
        QCOMPARE(stored(QStringLiteral("completed")).toInt(), 0);

        // Reopening loads the stored values back, so this half checks the reading path as well as
        // the writing one.
        dialog = loadedDialog();
        QVERIFY(dialog);
        const QList<QLineEdit*> shown = {dialog->releaseNameEdit, dialog->artistNameEdit, dialog->albumEdit,
                                         dialog->isrcEdit, dialog->upcEdit};
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(shown.at(i)->text(), text + QString::number(i));
    }

    // An earlier date must not stay behind when the project is no longer publicly released.
    void notReleasedStoresNoDate()
    {
        QSharedPointer<ReleaseDialog> dialog = loadedDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->publiclyReleasedCheckbox->isChecked());
        QVERIFY(dialog->releaseDateEdit->isEnabled());
        // Unchecking must disable the date edit and the calendar together.
        dialog->publiclyReleasedCheckbox->setChecked(false);
        QVERIFY(!dialog->releaseDateEdit->isEnabled());
        QVERIFY(!dialog->releaseCalendar->isEnabled());
        dialog->doneButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), 1, waitMs);
        QVERIFY(stored(QStringLiteral("release_date")).isNull());
        QCOMPARE(stored(QStringLiteral("publicly_released")).toInt(), 0);

        dialog = loadedDialog();
        QVERIFY(dialog);
        // With no stored date the edit falls back to today and stays disabled.
        QCOMPARE(dialog->releaseDateEdit->date(), QDate::currentDate());
        QVERIFY(!dialog->releaseDateEdit->isEnabled());
    }

    // Midnight of that day does not exist: the day's first moment, 01:00, is stored and read back
    // as the same calendar date.
    void releaseDateRoundTripsOnADayWithoutMidnight()
    {
        const QDate day(2018, 11, 4);
        QSharedPointer<ReleaseDialog> dialog = loadedDialog();
        QVERIFY(dialog);
        // Setting the edit must also move the calendar's selection, checked on the next line.
        dialog->releaseDateEdit->setDate(day);
        QCOMPARE(dialog->releaseCalendar->getSelectedDate(), day);
        dialog->doneButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->result(), 1, waitMs);
        // The exact stored second is pinned, not only the date.
        QCOMPARE(stored(QStringLiteral("release_date")).toLongLong(), 1541300400LL);
        // SQLite converts with the same TZ, so the stored value must map back to the same calendar
        // date there too.
        QCOMPARE(stored(QStringLiteral("date(release_date, 'unixepoch', 'localtime')")).toString(),
                 QStringLiteral("2018-11-04"));

        dialog = loadedDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->releaseDateEdit->date(), day);
        QCOMPARE(dialog->releaseCalendar->getSelectedDate(), day);
    }

    // Cancel used to close with 0 while the UPDATE was still written, so the window never reloaded.
    void cancelWhileSavingReturnsTheUpdatesResult()
    {
        QSharedPointer<ReleaseDialog> dialog = loadedDialog();
        QVERIFY(dialog);
        // Hidden so that exec below can show it again as a modal dialog.
        dialog->hide();
        OrvelleTest::CallbackGate gate;
        // The gate task blocks the task queue until it is opened, so the save queued by Done
        // cannot run before Cancel is clicked.
        Vorn::TaskManager::addTask(Vorn::SimpleTask([&gate] { gate.waitOpen(); }));
        QVERIFY(QTest::qWaitFor([&gate] { return gate.entered(); }, waitMs));

        dialog->releaseNameEdit->setText(QStringLiteral("Saved"));
        bool closedEarly = true;
        // A zero-delay timer fires inside exec's event loop, so both clicks happen while the
        // dialog is modal; closedEarly records whether Cancel closed it while the save was still
        // held back, and opening the gate then lets the save run.
        QTimer::singleShot(0, dialog.data(), [&] {
            dialog->doneButton->click();
            dialog->cancelButton->click();
            closedEarly = !dialog->isVisible();
            gate.open();
        });
        // exec must return the save's result of 1, not Cancel's 0, and the new name must be
        // stored.
        QCOMPARE(dialog->exec(), 1);
        QVERIFY(!closedEarly);
        QCOMPARE(stored(QStringLiteral("release_name")).toString(), QStringLiteral("Saved"));
    }
};

ORVELLE_TEST_MAIN(TestReleaseDialog)
#include "tst_releasedialog.moc"
