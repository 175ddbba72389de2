#include "dialogparent.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace Vorn {

QWidget* dialogParent()
{
    // A dialog that has just been closed may still be reported as active until the window manager
    // moves the focus: it is hidden by then.
    for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
        if (candidate && candidate->isVisible())
            return candidate->window();
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (qobject_cast<QMainWindow*>(window) && window->isVisible())
            return window;
    }
    return nullptr;
}

} // namespace Vorn
