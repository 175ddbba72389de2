/*
 * Connects three MonitoredFolders signals to the widgets. A started load removes the model and
 * turns the list and both buttons off. A finished load refills the model, reconnects the
 * current-row callback, then turns the list and Add back on. listDisabled turns the list off
 * alone. Remove is never turned on here; the callback decides it.
 */
#include "ui/dialogs/monitoredfolderslist.h"

#include <QAbstractButton>
#include <QItemSelectionModel>
#include <QListView>
#include <QStringListModel>

#include "monitor/monitoredfolders.h"

namespace Vorn {

void showMonitoredFolders(MonitoredFolders* folders, QObject* context, QListView* list,
                          QStringListModel* model, QAbstractButton* addButton, QAbstractButton* removeButton,
                          const std::function<void(const QModelIndex&)>& currentChanged)
{
    QObject::connect(folders, &MonitoredFolders::loadStarted, context, [list, addButton, removeButton] {
        addButton->setEnabled(false);
        removeButton->setEnabled(false);
        list->setEnabled(false);
        // Removing the model empties the view while the rows are replaced.
        list->setModel(nullptr);
    });
    QObject::connect(folders, &MonitoredFolders::loaded, context,
                     [list, model, addButton, context, currentChanged](const QStringList& rows) {
                         // The model is refilled before being set, so the view never shows the old
                         // rows again.
                         model->setStringList(rows);
                         list->setModel(model);
                         // Each model set gives the list a new selection model.
                         QObject::connect(
                             list->selectionModel(), &QItemSelectionModel::currentChanged, context,
                             [currentChanged](const QModelIndex& current) { currentChanged(current); });
                         // Told once by hand right after the load, whether or not any row is
                         // current.
                         currentChanged(list->currentIndex());
                         list->setEnabled(true);
                         addButton->setEnabled(true);
                     });
    QObject::connect(folders, &MonitoredFolders::listDisabled, context, [list] { list->setEnabled(false); });
}

} // namespace Vorn
