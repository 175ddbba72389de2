#include <QMouseEvent>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/mainwindow/cframelesswindow.h"

namespace {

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
    void dragFollowsOnlyLeftPressesInTheBand_data();
    void dragFollowsOnlyLeftPressesInTheBand();
    void rightReleaseDoesNotEndADrag();
    void draggableHeightIsNeverNegative();
};

void CFramelessWindowTest::dragFollowsOnlyLeftPressesInTheBand_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("bandHeight");
    QTest::addColumn<int>("pressY");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left press, whole window") << Qt::LeftButton << false << 0 << 500 << true;
    QTest::newRow("left press inside a 40 px band") << Qt::LeftButton << false << 40 << 40 << true;
    QTest::newRow("left press below a 40 px band") << Qt::LeftButton << false << 40 << 50 << false;
    QTest::newRow("maximised window") << Qt::LeftButton << true << 0 << 10 << false;
    QTest::newRow("right press") << Qt::RightButton << false << 0 << 10 << false;
}

void CFramelessWindowTest::dragFollowsOnlyLeftPressesInTheBand()
{
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, maximised);
    QFETCH(int, bandHeight);
    QFETCH(int, pressY);
    QFETCH(bool, moves);

    CFramelessWindow window;
    window.setGeometry(100, 100, 800, 600);
    window.setDraggableAreaHeight(bandHeight);
    if (maximised)
        window.setWindowState(Qt::WindowMaximized);
    const QPoint start = window.pos();
    const QPoint press(20, pressY);
    const QPoint globalPress = start + press;

    sendMouse(&window, QEvent::MouseButtonPress, button, press, globalPress);
    sendMouse(&window, QEvent::MouseMove, button, press + QPoint(30, 20), globalPress + QPoint(30, 20));
    QCOMPARE(window.pos(), moves ? start + QPoint(30, 20) : start);

    sendMouse(&window, QEvent::MouseButtonRelease, button, press, globalPress + QPoint(30, 20));
    QVERIFY(!window.isDragging());
    const QPoint afterRelease = window.pos();
    sendMouse(&window, QEvent::MouseMove, Qt::NoButton, press, globalPress + QPoint(90, 90));
    QCOMPARE(window.pos(), afterRelease);
}

void CFramelessWindowTest::rightReleaseDoesNotEndADrag()
{
    CFramelessWindow window;
    window.setGeometry(100, 100, 800, 600);
    const QPoint start = window.pos();
    const QPoint press(20, 20);
    sendMouse(&window, QEvent::MouseButtonPress, Qt::LeftButton, press, start + press);
    sendMouse(&window, QEvent::MouseButtonRelease, Qt::RightButton, press, start + press);
    sendMouse(&window, QEvent::MouseMove, Qt::LeftButton, press, start + press + QPoint(5, 7));
    QCOMPARE(window.pos(), start + QPoint(5, 7));
}

void CFramelessWindowTest::draggableHeightIsNeverNegative()
{
    CFramelessWindow window;
    window.setDraggableAreaHeight(-5);
    QCOMPARE(window.draggableHeight(), 0);
}

ORVELLE_TEST_MAIN(CFramelessWindowTest)
#include "tst_cframelesswindow.moc"
