#pragma once

#include <functional>

class QAbstractButton;
class QListView;
class QModelIndex;
class QObject;
class QStringListModel;

namespace Vorn {

class MonitoredFolders;

// Shows the rows of `folders` in `list` through `model`. The list and both buttons are off while a
// load runs; the list stays off while a removal changes its rows. `currentChanged` hears of the
// list's current row however it became current (a click, the arrows, the focus coming in), and of
// none after each load, so that Remove acts on that row. What a failed load or a removal's Remove
// button does is left to the dialog. The connections live as long as `context`.
void showMonitoredFolders(MonitoredFolders* folders, QObject* context, QListView* list,
                          QStringListModel* model, QAbstractButton* addButton, QAbstractButton* removeButton,
                          const std::function<void(const QModelIndex&)>& currentChanged);

} // namespace Vorn
