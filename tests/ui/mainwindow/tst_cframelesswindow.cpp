/*
 * Checks that a press, a move and a release on the body of a CFramelessWindow leave the window
 * where it was, for each button, press point and drag offset in the data table.
 */
#include <QMouseEvent>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/mainwindow/cframelesswindow.h"

using namespace Vorn;

namespace {

// Sends one mouse event synchronously; the button state is empty on a release and holds only
// `button` otherwise, as a real press or drag reports it.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, const QPoint& local,
               const QPoint& global)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(local), QPointF(global), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class CFramelessWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void pressOnTheBodyNeverMovesTheWindow_data();
    void pressOnTheBodyNeverMovesTheWindow();
};

void CFramelessWindowTest::pressOnTheBodyNeverMovesTheWindow_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("drag");

    // The middle of the 800 x 600 window, moved 3 px right and 2 px down.
    QTest::newRow("click with a 3 px jitter") << Qt::LeftButton << QPoint(400, 300) << QPoint(3, 2);
    // 5 px below the top edge, dragged 200 px right and 120 px down.
    QTest::newRow("long drag along the top") << Qt::LeftButton << QPoint(20, 5) << QPoint(200, 120);
    QTest::newRow("right-button drag") << Qt::RightButton << QPoint(20, 20) << QPoint(30, 20);
}

void CFramelessWindowTest::pressOnTheBodyNeverMovesTheWindow()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, press);
    QFETCH(QPoint, drag);

    CFramelessWindow window;
    window.setGeometry(100, 100, 800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint start = window.pos();
    // Mapped once, so the move and the release add the same drag offset to the local and the
    // global point.
    const QPoint globalPress = window.mapToGlobal(press);

    sendMouse(&window, QEvent::MouseButtonPress, button, press, globalPress);
    sendMouse(&window, QEvent::MouseMove, button, press + drag, globalPress + drag);
    sendMouse(&window, QEvent::MouseButtonRelease, button, press + drag, globalPress + drag);
    // Any handling that moved the window during the drag would change pos() from the position read
    // before the events.
    QCOMPARE(window.pos(), start);
}

ORVELLE_TEST_MAIN(CFramelessWindowTest)
#include "tst_cframelesswindow.moc"
