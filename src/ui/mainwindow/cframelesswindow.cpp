#include "cframelesswindow.h"

#include <QMouseEvent>
#include <QWindow>

CFramelessWindow::CFramelessWindow(QWidget* parent) : QMainWindow(parent)
{
    initUI();
}

// The window manager's title bar stays: there is no native title bar to make transparent here.
void CFramelessWindow::initUI()
{}

void CFramelessWindow::setCloseBtnQuit(bool)
{}
void CFramelessWindow::setCloseBtnEnabled(bool)
{}
void CFramelessWindow::setMinBtnEnabled(bool)
{}
void CFramelessWindow::setZoomBtnEnabled(bool)
{}
void CFramelessWindow::setTitlebarVisible(bool)
{}
void CFramelessWindow::onRestoreFromFullScreen()
{}

void CFramelessWindow::setDraggableAreaHeight(int height)
{
    draggableAreaHeight = height > 0 ? height : 0;
}

bool CFramelessWindow::inDraggableBand(const QPoint& position) const
{
    // Edges included.
    const int bandHeight = draggableAreaHeight > 0 ? draggableAreaHeight : height();
    return position.x() >= 0 && position.x() <= width() && position.y() >= 0 && position.y() <= bandHeight;
}

void CFramelessWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !isMaximized() && inDraggableBand(event->position().toPoint())) {
        // The window manager moves the window itself where it can (X11, Wayland); elsewhere the
        // window follows the cursor until the release.
        QWindow* window = windowHandle();
        if (!window || !window->startSystemMove()) {
            windowPosAtPress = pos();
            pressGlobalPos = event->globalPosition().toPoint();
            dragging = true;
        }
    }
    QMainWindow::mousePressEvent(event);
}

void CFramelessWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging)
        move(windowPosAtPress + (event->globalPosition().toPoint() - pressGlobalPos));
    QMainWindow::mouseMoveEvent(event);
}

void CFramelessWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}
