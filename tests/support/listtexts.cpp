/*
 * Reads column 0's display text of each row of the view's model in row order; no model gives an
 * empty list.
 */
#include "listtexts.h"

#include <QAbstractItemModel>
#include <QListView>

namespace OrvelleTest {

QStringList listTexts(const QListView* view)
{
    QStringList texts;
    for (int row = 0; view->model() && row < view->model()->rowCount(); ++row)
        texts.append(view->model()->index(row, 0).data().toString());
    return texts;
}

} // namespace OrvelleTest
