#pragma once

#include <QMainWindow>
#include <QPoint>

class QMouseEvent;

// Base of the main window. On Linux the window manager keeps its decorations (a frameless hint
// would take close, minimise and resize away), so the title-bar setters change nothing; what stays
// is dragging the window by its body, handed to the window manager where it can move windows.
class CFramelessWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CFramelessWindow(QWidget* parent = nullptr);

    void setCloseBtnQuit(bool quit);
    void setCloseBtnEnabled(bool enabled);
    void setMinBtnEnabled(bool enabled);
    void setZoomBtnEnabled(bool enabled);
    // Height of the band along the top in which a left press starts a drag; 0 or less: the whole window.
    void setDraggableAreaHeight(int height);
    void setTitlebarVisible(bool visible);

    int draggableHeight() const { return draggableAreaHeight; }
    bool isDragging() const { return dragging; }

signals:
    void restoreFromFullScreen();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private slots:
    void onRestoreFromFullScreen();

private:
    void initUI();
    bool inDraggableBand(const QPoint& position) const;

    int draggableAreaHeight = 0;
    bool dragging = false;
    QPoint pressGlobalPos;
    QPoint windowPosAtPress;
};
