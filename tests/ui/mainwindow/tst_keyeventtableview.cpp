/*
 * Checks that KeyEventTableView emits enterPressed, homePressed and selectionChangedByKeyboard
 * when a key is released rather than when it is pressed, and only for a release whose press the
 * view itself received. Each test builds a five-row, two-column model with row 2 current, attaches
 * a QSignalSpy to each signal and drives the view with synthetic key events from QTest.
 */
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/mainwindow/keyeventtableview.h"

using namespace Vorn;

class TestKeyEventTableView : public QObject
{
    Q_OBJECT

private slots:
    void keysActOnReleaseNotOnPress_data();
    void keysActOnReleaseNotOnPress();
    void releaseWhosePressWentElsewhereIsIgnored_data();
    void releaseWhosePressWentElsewhereIsIgnored();
};

void TestKeyEventTableView::keysActOnReleaseNotOnPress_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("enter");
    QTest::addColumn<int>("home");
    QTest::addColumn<int>("keyboardRow"); // row reported by selectionChangedByKeyboard, -1 for none

    QTest::newRow("Return") << int(Qt::Key_Return) << 1 << 0 << -1;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << 1 << 0 << -1;
    QTest::newRow("Home") << int(Qt::Key_Home) << 0 << 1 << -1;
    // From current row 2, Down moves to row 3 on the press, and the release then reports that row.
    QTest::newRow("Down reports the row the press moved to") << int(Qt::Key_Down) << 0 << 0 << 3;
    // From row 2, Up moves to row 1 before the release reports it.
    QTest::newRow("Up reports the row the press moved to") << int(Qt::Key_Up) << 0 << 0 << 1;
    QTest::newRow("other keys stay quiet") << int(Qt::Key_A) << 0 << 0 << -1;
}

void TestKeyEventTableView::keysActOnReleaseNotOnPress()
{
    QFETCH(int, key);
    QFETCH(int, enter);
    QFETCH(int, home);
    QFETCH(int, keyboardRow);

    // Row 2 is current so that both Up and Down have a neighbouring row to move to within the five
    // rows.
    QStandardItemModel model(5, 2);
    KeyEventTableView view;
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setCurrentIndex(model.index(2, 0));
    QSignalSpy enterSpy(&view, &KeyEventTableView::enterPressed);
    QSignalSpy homeSpy(&view, &KeyEventTableView::homePressed);
    QSignalSpy keyboardSpy(&view, &KeyEventTableView::selectionChangedByKeyboard);

    QTest::keyPress(&view, static_cast<Qt::Key>(key));
    // The three counts are summed, so a press alone must emit none of the signals.
    QCOMPARE(enterSpy.count() + homeSpy.count() + keyboardSpy.count(), 0);

    QTest::keyRelease(&view, static_cast<Qt::Key>(key));
    QCOMPARE(enterSpy.count(), enter);
    QCOMPARE(homeSpy.count(), home);
    // A keyboardRow of -1 means selectionChangedByKeyboard must not fire at all; any other value
    // means exactly one emission.
    QCOMPARE(keyboardSpy.count(), keyboardRow < 0 ? 0 : 1);
    if (keyboardRow >= 0)
        QCOMPARE(keyboardSpy.first().first().value<QModelIndex>().row(), keyboardRow);
}

void TestKeyEventTableView::releaseWhosePressWentElsewhereIsIgnored_data()
{
    QTest::addColumn<bool>("focusLostBetween");

    // The press closed an alert over the window; its release then reaches the table.
    QTest::newRow("release alone") << false;
    QTest::newRow("press, focus gone to a dialog, release") << true;
}

void TestKeyEventTableView::releaseWhosePressWentElsewhereIsIgnored()
{
    QFETCH(bool, focusLostBetween);

    QStandardItemModel model(5, 2);
    KeyEventTableView view;
    view.setModel(&model);
    view.setCurrentIndex(model.index(2, 0));
    QSignalSpy enterSpy(&view, &KeyEventTableView::enterPressed);
    QSignalSpy keyboardSpy(&view, &KeyEventTableView::selectionChangedByKeyboard);

    // The focus-out arrives between press and release, as it would if a dialog took the focus, so
    // the view must drop the pending press.
    if (focusLostBetween) {
        QTest::keyPress(&view, Qt::Key_Return);
        QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
        QCoreApplication::sendEvent(&view, &focusOut);
    }
    // Neither release has a matching press the view still holds, so neither Return nor Down may
    // act.
    QTest::keyRelease(&view, Qt::Key_Return);
    QTest::keyRelease(&view, Qt::Key_Down);
    QCOMPARE(enterSpy.count(), 0);
    QCOMPARE(keyboardSpy.count(), 0);

    // The next whole key stroke acts again.
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(enterSpy.count(), 1);
}

ORVELLE_TEST_MAIN(TestKeyEventTableView)
#include "tst_keyeventtableview.moc"
