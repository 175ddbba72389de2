/*
 * Drives a real main window from tests. open waits stage by stage: first shown with its collection
 * menu filled, then exposed, then active if asked. It returns a null pointer at the first stage
 * that times out. The other helpers find widgets by object name.
 */
#include "windowuse.h"

#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include "ui/mainwindow/mainwindow.h"

using namespace Vorn;

namespace OrvelleTest {

namespace WindowUse {

QSharedPointer<MainWindow> open(const QSize& size, bool activate)
{
    QSharedPointer<MainWindow> window = MainWindow::create();
    if (size.isValid())
        window->resize(size);
    auto* collections = widget<QMenu>(*window, "collectionMenu");
    if (!QTest::qWaitFor([&] { return window->isVisible() && !collections->actions().isEmpty(); }, waitMs))
        return {};
    if (!QTest::qWaitForWindowExposed(window.data()))
        return {};
    if (activate) {
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.data()))
            return {};
    }
    return window;
}

bool clickRow(MainWindow& window, int row, const QString& name)
{
    QTableView* view = table(window);
    // Column 1 is clicked, at the centre of that cell's rectangle in viewport coordinates.
    const QRect cell = view->visualRect(view->model()->index(row, 1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    // The click counts only once the details pane has caught up and shows the expected name.
    return QTest::qWaitFor([&] { return shownName(window) == name; }, waitMs);
}

QTableView* table(const QObject& window)
{
    return widget<QTableView>(window, "projectsTableView");
}

QString shownName(const QObject& window)
{
    return widget<QLabel>(window, "projectNameLabel")->text();
}

} // namespace WindowUse

} // namespace OrvelleTest
