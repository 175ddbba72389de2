#include "cframelesswindow.h"

namespace Vorn {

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

} // namespace Vorn
