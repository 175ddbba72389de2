#pragma once

#include <QMainWindow>

namespace Vorn {

// Base of the main window. On Linux the window manager keeps its decorations (a frameless hint
// would take close, minimise and resize away), so the title-bar setters change nothing. Moving the
// window is the title bar's job alone: a press on the window's body never starts a move, so a
// click that no child takes (a slightly shaky star click, say) leaves the window where it is.
class CFramelessWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit CFramelessWindow(QWidget* parent = nullptr);

    void setCloseBtnQuit(bool quit);
    void setCloseBtnEnabled(bool enabled);
    void setMinBtnEnabled(bool enabled);
    void setZoomBtnEnabled(bool enabled);
    void setTitlebarVisible(bool visible);

signals:
    void restoreFromFullScreen();

private slots:
    void onRestoreFromFullScreen();

private:
    void initUI();
};

} // namespace Vorn
