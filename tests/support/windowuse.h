#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QSize>
#include <QString>

class QTableView;

namespace Vorn {
class MainWindow;
} // namespace Vorn

namespace OrvelleTest {

// The main window as start-up builds it (MainWindow::create() over the real sidebar model, details
// controller, task queue and catalogue), driven the way a user drives it. GUI thread.
namespace WindowUse {

constexpr int waitMs = 30000;

// The window once it is shown with its table filled and its filing menus loaded, and exposed;
// resized first when `size` is valid, and made the active window when `activate` (its shortcuts
// and the keyboard focus need that). Null when it did not get there in time.
QSharedPointer<Vorn::MainWindow> open(const QSize& size = QSize(), bool activate = false);

// Clicks a row's name cell and waits until the details pane shows `name`.
bool clickRow(Vorn::MainWindow& window, int row, const QString& name);

template <typename T> T* widget(const QObject& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

QTableView* table(const QObject& window);
// The name the details pane shows.
QString shownName(const QObject& window);

} // namespace WindowUse

} // namespace OrvelleTest
