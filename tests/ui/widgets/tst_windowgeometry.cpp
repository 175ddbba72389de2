// The main window on a 1,366 x 768 laptop screen (the offscreen platform configured in main()):
// where it opens and whether it stays there.

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "support/catalogueprobe.h"
#include "support/laptopscreen.h"
#include "support/monitorshutdown.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/widgets/windowgeometry.h"

using namespace Vorn;

namespace {

// Every test here measures against this size; initTestCase stops the run if the offscreen primary
// screen was not given it.
const QSize laptop = OrvelleTest::LaptopScreen::size;

// A fresh handle on the program's own settings file in native format, so a value written through
// one handle is read by the window through its own.
QSettings settings()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

// Both rectangles are checked: the frame adds the title bar and borders, so a window can fit by
// its geometry while its frame still sticks out of the area left free of panels.
bool frameFits(const QWidget& window)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    return available.contains(window.frameGeometry()) && available.contains(window.geometry());
}

} // namespace

class TestWindowGeometry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), laptop);
        QVERIFY(OrvelleTest::CatalogueProbe::initialise());
    }

    // Clearing before each test keeps a geometry saved by one test from being restored in the
    // next.
    void init() { settings().clear(); }
    void cleanupTestCase() { QVERIFY(OrvelleTest::shutDownProcessMonitor()); }

    // Worked rows: 1611 x 801 under a 40 px title bar on 1366 x 768 shrinks to 1366 wide and 768 -
    // 40 = 728 high, moved down to y 40; at 900,500 the window ends at 1700,1000, so it moves to
    // 1366 - 800 = 566 and 768 - 500 = 268; a left frame of 4 puts x at 4; a panel taking the top
    // 32 px puts y at 32 + 40 = 72.
    void geometryIsShrunkAndMovedIntoTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");

        const QRect screen(0, 0, 1366, 768);
        const QMargins titleBar(0, 40, 0, 0);
        QTest::newRow("fits: unchanged")
            << QRect(100, 100, 800, 500) << titleBar << screen << QRect(100, 100, 800, 500);
        QTest::newRow("designed first size on a laptop")
            << QRect(0, 0, 1611, 801) << titleBar << screen << QRect(0, 40, 1366, 728);
        QTest::newRow("on a 1,600 px screen")
            << QRect(0, 0, 1611, 801) << titleBar << QRect(0, 0, 1600, 1000) << QRect(0, 40, 1600, 801);
        QTest::newRow("sticks out right and below: moved back")
            << QRect(900, 500, 800, 500) << titleBar << screen << QRect(566, 268, 800, 500);
        QTest::newRow("saved on a screen to the left")
            << QRect(-1500, 200, 800, 500) << QMargins(4, 30, 4, 4) << screen << QRect(4, 200, 800, 500);
        QTest::newRow("panel at the top of the screen")
            << QRect(10, 0, 600, 400) << titleBar << QRect(0, 32, 1366, 736) << QRect(10, 72, 600, 400);
    }

    void geometryIsShrunkAndMovedIntoTheAvailableArea()
    {
        QFETCH(QRect, geometry);
        QFETCH(QMargins, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        const QRect result = WindowGeometry::fitted(geometry, frame, available);
        QCOMPARE(result, fitted);
        // Holds whatever the expected rectangle: the result with its frame added must lie inside
        // the available area.
        QVERIFY(available.contains(result.marginsAdded(frame)));
    }

    // Built as start-up builds it: the designed 1,611 px would leave half the table off-screen.
    void firstWindowFitsALaptopScreen()
    {
        // The window may be shown only after start-up work, hence the long wait for visibility
        // before checking exposure.
        QSharedPointer<MainWindow> window = MainWindow::create();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        // On failure the frame's position and size are printed.
        QVERIFY2(frameFits(*window), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(window->frameGeometry().x())
                                                    .arg(window->frameGeometry().y())
                                                    .arg(window->frameGeometry().width())
                                                    .arg(window->frameGeometry().height())));
    }

    void geometrySavedOnALargerScreenFits()
    {
        {
            QWidget large;
            // Larger than the laptop screen in both directions, and stored as saveGeometry bytes
            // under the key the window reads, before the window is built.
            large.setGeometry(200, 150, 1900, 1150);
            settings().setValue(QStringLiteral("windowGeo"), large.saveGeometry());
        }
        QSharedPointer<MainWindow> window = MainWindow::create();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QVERIFY(frameFits(*window));
    }

    void geometrySavedThatFitsComesBackAsItWas()
    {
        QRect saved;
        {
            // init cleared the settings, so the only geometry the second window can restore is the
            // one this window leaves on closing.
            MainWindow first;
            first.setGeometry(120, 90, 1100, 600);
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            // Read after exposure, so the comparison uses where the platform actually placed the
            // window.
            saved = first.geometry();
            first.close();
        }
        MainWindow second;
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(second.geometry(), saved);
    }

    // Under a window manager a press that no child took started a move of the whole window.
    void shakyClickOnTheWindowBodyLeavesItWhereItIs()
    {
        QSharedPointer<MainWindow> window = MainWindow::create();
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 30000);
        QVERIFY(QTest::qWaitForWindowExposed(window.data()));
        QWidget* top = window->findChild<QWidget*>(QStringLiteral("topFrame"));
        QVERIFY(top);
        const QPoint start = window->pos();
        // A point a third across and half down the top frame, away from its edges.
        const QPoint press(top->width() / 3, top->height() / 2);
        QTest::mousePress(top, Qt::LeftButton, Qt::NoModifier, press);
        // A small jitter and then a long drag; the window's position must stay the same through
        // both.
        QTest::mouseMove(top, press + QPoint(3, 2));
        QTest::mouseMove(top, press + QPoint(120, 80));
        QTest::mouseRelease(top, Qt::LeftButton, Qt::NoModifier, press + QPoint(120, 80));
        QCOMPARE(window->pos(), start);
    }
};

ORVELLE_LAPTOP_TEST_MAIN(TestWindowGeometry)

#include "tst_windowgeometry.moc"
