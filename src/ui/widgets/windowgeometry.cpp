/*
 * Fits a top-level window's client rectangle inside a screen's available area. fitToScreen
 * measures the window's frame margins from frameGeometry() and picks the screen under its centre.
 * It hands both to fitted(), a pure computation on rectangles, and applies the result only when it
 * differs.
 */
#include "windowgeometry.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace Vorn {

QRect WindowGeometry::fitted(const QRect& geometry, const QMargins& frame, const QRect& available)
{
    // Taking the frame off first leaves the room for the client rectangle. For example, 1920x1080
    // with {8,40,8,8} gives x 8..1911 and y 40..1071.
    const QRect room = available.marginsRemoved(frame);
    // With no room at all the geometry comes back unchanged.
    if (room.isEmpty())
        return geometry;
    // Capping the size before moving guarantees that, once the right and bottom edges are pulled
    // in, the left and top edges can only stick out if they started outside.
    QRect result(geometry.topLeft(),
                 QSize(std::min(geometry.width(), room.width()), std::min(geometry.height(), room.height())));
    // For example, (500,300) 1611x900 in the room above has its right edge at 2110, so it moves
    // left to x 301; its bottom edge at 1199 moves it up to y 172.
    if (result.right() > room.right())
        result.moveRight(room.right());
    if (result.bottom() > room.bottom())
        result.moveBottom(room.bottom());
    if (result.left() < room.left())
        result.moveLeft(room.left());
    if (result.top() < room.top())
        result.moveTop(room.top());
    return result;
}

void WindowGeometry::fitToScreen(QWidget& window)
{
    const QRect geometry = window.geometry();
    QScreen* screen = QGuiApplication::screenAt(geometry.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Each margin is the distance between the client rectangle and the frame on that side.
    QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                   window.geometry().top() - window.frameGeometry().top(),
                   window.frameGeometry().right() - window.geometry().right(),
                   window.frameGeometry().bottom() - window.geometry().bottom());
    // Before the window manager has framed the window its decorations are unknown.
    if (frame.isNull())
        frame = decorationAllowance;
    const QRect target = fitted(geometry, frame, screen->availableGeometry());
    if (target == geometry)
        return;
    // A window never placed (the first start) is only sized: the window manager places it.
    if (window.testAttribute(Qt::WA_Moved))
        window.setGeometry(target);
    else
        window.resize(target.size());
}

} // namespace Vorn
