/*
 * Qt Test cases for ProgressDialog that build a dialog from a message and a flag for blocking
 * every key, then check its bar range, window flags, finished() signal and modal result. The
 * data-driven test writes slot calls as short strings ("max 40", "inc") that the test body parses
 * and applies in order, so a row's list is its exact call sequence. Tests that need a modal result
 * queue their actions on timers before calling exec(), so the actions run inside the dialog's own
 * event loop and exec() returns the value being checked. The quiet-close delay ties the remaining
 * tests together: after that many milliseconds without progress the dialog offers a close, and new
 * progress withdraws it.
 */
#include <QKeyEvent>
#include <QMainWindow>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "support/testenvironment.h"
#include "ui/dialogs/dialogparent.h"
#include "ui/dialogs/progressdialog.h"

using namespace Vorn;

class TestProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void startsEmptyOutOfTenThousandWithoutCloseButton();
    void barFollowsTheSlotsAndOnlySetProgressCloses_data();
    void barFollowsTheSlotsAndOnlySetProgressCloses();
    void keysNeverCloseTheDialog_data();
    void keysNeverCloseTheDialog();
    void windowManagerCloseIsIgnoredWhileTheJobRuns();
    void searchDialogSitsOverTheMainWindow();
    void quietSearchOffersCloseThatEndsTheWaitWithZero();
    void offeredCloseLetsTheWindowManagerCloseToo();
    void activityHidesTheOfferedCloseAgain();
};

void TestProgressDialog::startsEmptyOutOfTenThousandWithoutCloseButton()
{
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    QCOMPARE(dialog.message(), QStringLiteral("Searching for projects..."));
    QCOMPARE(dialog.progressMinimum(), 0);
    // Until setMaxProgress is called the bar runs from 0 to 10000, which later rows rely on when
    // they leave the maximum alone.
    QCOMPARE(dialog.progressMaximum(), 10000);
    QCOMPARE(dialog.progressValue(), 0);
    QCOMPARE(dialog.objectName(), QStringLiteral("ProgressDialog"));
    // A dialog with a title bar but no close, minimise or zoom button, not above every window.
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    QVERIFY(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

// Each step: "min N", "max N", "set N" or "inc"; then the expected bar and whether it closed.
void TestProgressDialog::barFollowsTheSlotsAndOnlySetProgressCloses_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<bool>("closed");

    // Forty increments on a maximum of 40 land exactly on the top; the next row appends one more
    // "inc" to this same list, so it checks 41 increments, and the value must hold at 40 without
    // the dialog closing.
    QStringList forty{"max 40"};
    for (int i = 0; i < 40; ++i)
        forty << "inc";
    QTest::newRow("forty increments fill the bar and keep it open") << forty << 40 << 40 << false;
    QTest::newRow("increment at the maximum stays full") << (forty << "inc") << 40 << 40 << false;
    QTest::newRow("set below the maximum stays open") << QStringList{"max 10", "set 9"} << 9 << 10 << false;
    QTest::newRow("set at the maximum closes") << QStringList{"max 10", "set 10"} << 10 << 10 << true;
    // Setting 11 over a maximum of 10 still finishes the dialog, while the expected value is 0,
    // the value the bar held before the out-of-range call.
    QTest::newRow("set above the maximum closes") << QStringList{"max 10", "set 11"} << 0 << 10 << true;
    // A minimum and maximum both 0 make the bar a busy indicator; this must not count as reaching
    // the end.
    QTest::newRow("zero maximum is a busy bar") << QStringList{"max 0"} << 0 << 0 << false;
    // Trace: "set 3" gives 3, "min 2" leaves 3 because it lies above the new minimum, and "inc"
    // gives 4; the maximum stays at the initial 10000.
    QTest::newRow("minimum below the value keeps it")
        << QStringList{"set 3", "min 2", "inc"} << 4 << 10000 << false;
}

void TestProgressDialog::barFollowsTheSlotsAndOnlySetProgressCloses()
{
    QFETCH(QStringList, steps);
    QFETCH(int, value);
    QFETCH(int, maximum);
    QFETCH(bool, closed);

    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    // The spy sees every finish, whether accepted or rejected, so a row that must stay open
    // expects a count of zero.
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    for (const QString& step : steps) {
        // Each step is a verb with an optional number; any verb other than inc, set or min is
        // taken as max.
        const QStringList parts = step.split(QLatin1Char(' '));
        if (parts[0] == QLatin1String("inc"))
            dialog.incrementProgress();
        else if (parts[0] == QLatin1String("set"))
            dialog.setProgress(parts[1].toInt());
        else if (parts[0] == QLatin1String("min"))
            dialog.setMinProgress(parts[1].toInt());
        else
            dialog.setMaxProgress(parts[1].toInt());
    }
    QCOMPARE(dialog.progressValue(), value);
    QCOMPARE(dialog.progressMaximum(), maximum);
    QCOMPARE(finished.count(), closed ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !closed);
    if (closed)
        QCOMPARE(dialog.result(), 1);
}

void TestProgressDialog::keysNeverCloseTheDialog_data()
{
    QTest::addColumn<bool>("blockAllKeys");
    QTest::addColumn<int>("key");
    QTest::newRow("escape dropped") << false << int(Qt::Key_Escape);
    QTest::newRow("return reaches a dialog without buttons") << false << int(Qt::Key_Return);
    QTest::newRow("every key blocked: escape") << true << int(Qt::Key_Escape);
    QTest::newRow("every key blocked: return") << true << int(Qt::Key_Return);
}

void TestProgressDialog::keysNeverCloseTheDialog()
{
    QFETCH(bool, blockAllKeys);
    QFETCH(int, key);

    // The second argument turns on blocking of all keys; with either setting, Escape and Return
    // must leave the dialog open.
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), blockAllKeys);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // Waiting for exposure ensures the key goes to a shown window, so a missing finish cannot come
    // from a key sent before the dialog existed on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key(key));
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialog.isVisible());
}

void TestProgressDialog::windowManagerCloseIsIgnoredWhileTheJobRuns()
{
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    dialog.setMaxProgress(100);
    // A one-minute quiet delay keeps the close offer from appearing during this test, so the close
    // request is judged while the job still counts as running.
    dialog.setQuietCloseDelay(60000);
    int closeAccepted = -1;
    // What Alt+F4 sends, delivered from inside exec() at 36 %.
    QTimer::singleShot(0, &dialog, [&dialog, &closeAccepted] {
        dialog.setProgress(36);
        // close() returns false when the close event is refused; the job then reaching 100 of 100
        // accepts the dialog, so exec() returns 1.
        closeAccepted = dialog.close() ? 1 : 0;
        dialog.setProgress(100);
    });
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(closeAccepted, 0);
}

void TestProgressDialog::searchDialogSitsOverTheMainWindow()
{
    QMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // With a visible main window, dialogParent() returns it; a dialog created over it keeps it as
    // parent and still has the Qt::Dialog window type.
    QCOMPARE(dialogParent(), &window);
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false, dialogParent());
    QCOMPARE(dialog.parentWidget(), &window);
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    // A hidden window (a dialog that just closed) is never chosen.
    window.hide();
    QCOMPARE(dialogParent(), nullptr);
}

void TestProgressDialog::quietSearchOffersCloseThatEndsTheWaitWithZero()
{
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    // After 20 ms with no progress the close offer appears; the 5 ms timer calls closeWhenOffered
    // repeatedly, and the test expects that to end exec() with 0 (rejected) once the offer is up.
    dialog.setQuietCloseDelay(20);
    // The offer comes from inside exec(), as for a monitor that never reports the end.
    QTimer clicker;
    clicker.setInterval(5);
    connect(&clicker, &QTimer::timeout, &dialog, [&dialog] { dialog.closeWhenOffered(); });
    clicker.start();
    QCOMPARE(dialog.exec(), 0);
}

void TestProgressDialog::offeredCloseLetsTheWindowManagerCloseToo()
{
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    dialog.setQuietCloseDelay(10);
    QTimer closer;
    closer.setInterval(5);
    connect(&closer, &QTimer::timeout, &dialog, [&dialog] {
        // The close request is only sent after the offer appears, so this checks that the same
        // request refused while the job runs is accepted afterwards and ends exec() with 0.
        if (dialog.isCloseOffered())
            dialog.close();
    });
    closer.start();
    QCOMPARE(dialog.exec(), 0);
}

void TestProgressDialog::activityHidesTheOfferedCloseAgain()
{
    ProgressDialog dialog(QStringLiteral("Searching for projects..."), false);
    QVERIFY(!dialog.isCloseOffered());
    dialog.setQuietCloseDelay(10);
    dialog.show();
    // QTRY_VERIFY spins the event loop until the 10 ms quiet timer has fired; a single increment
    // then counts as activity and withdraws the offer immediately.
    QTRY_VERIFY(dialog.isCloseOffered());
    dialog.incrementProgress();
    QVERIFY(!dialog.isCloseOffered());
}

ORVELLE_TEST_MAIN(TestProgressDialog)
#include "tst_progressdialog.moc"
