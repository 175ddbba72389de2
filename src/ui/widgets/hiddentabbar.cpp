/*
 * Hides every tab and the bar itself, then takes the focus from both the bar and the tab widget,
 * dropping the proxy between them.
 */
#include "hiddentabbar.h"

#include <QTabBar>
#include <QTabWidget>

namespace Vorn {

namespace HiddenTabBar {

void hide(QTabWidget* tabs)
{
    for (int tab = 0; tab < tabs->count(); ++tab)
        tabs->setTabVisible(tab, false);
    QTabBar* bar = tabs->tabBar();
    bar->hide();
    bar->setFocusPolicy(Qt::NoFocus);
    tabs->setFocusProxy(nullptr);
    tabs->setFocusPolicy(Qt::NoFocus);
}

} // namespace HiddenTabBar

} // namespace Vorn
