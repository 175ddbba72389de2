#include "ui/dialogs/monitoredfolderslist.h"

#include <QAbstractButton>
#include <QListView>
#include <QStringListModel>

#include "monitor/monitoredfolders.h"

namespace Vorn {

void showMonitoredFolders(MonitoredFolders* folders, QObject* context, QListView* list,
                          QStringListModel* model, QAbstractButton* addButton, QAbstractButton* removeButton)
{
    QObject::connect(folders, &MonitoredFolders::loadStarted, context, [list, addButton, removeButton] {
        addButton->setEnabled(false);
        removeButton->setEnabled(false);
        list->setEnabled(false);
        list->setModel(nullptr);
    });
    QObject::connect(folders, &MonitoredFolders::loaded, context,
                     [list, model, addButton](const QStringList& rows) {
                         model->setStringList(rows);
                         list->setModel(model);
                         list->setEnabled(true);
                         addButton->setEnabled(true);
                     });
    QObject::connect(folders, &MonitoredFolders::listDisabled, context, [list] { list->setEnabled(false); });
}

} // namespace Vorn
