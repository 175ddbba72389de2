/*
 * Reports each key press that moves the sidebar's current entry to a valid index, so keys select
 * filters as clicks do.
 */
#include "filtertreeview.h"

#include <QKeyEvent>

namespace Vorn {

FilterTreeView::FilterTreeView(QWidget* parent) : QTreeView(parent)
{
    setTabKeyNavigation(false);
}

void FilterTreeView::keyPressEvent(QKeyEvent* event)
{
    const QPersistentModelIndex before = currentIndex();
    QTreeView::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after.isValid() && after != before)
        emit currentChangedByKeyboard(after);
}

} // namespace Vorn
