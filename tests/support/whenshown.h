#pragma once

#include <functional>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace OrvelleTest {

// Runs `step` on the first visible top-level widget of type T once it is there (a modal dialog's own
// loop keeps running the timer). A step that returns false closes the widget, so nothing hangs.
template <typename T> void whenShown(std::function<bool(T*)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<T*>(widget);
            if (!found || !found->isVisible())
                continue;
            timer->stop();
            timer->deleteLater();
            if (!step(found))
                found->close();
            return;
        }
    });
    timer->start();
}

} // namespace OrvelleTest
