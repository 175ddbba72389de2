#pragma once

#include <QString>

class QWidget;

namespace Vorn {

// Asks for one folder with a modal folder dialog over `parent`, starting in `startFolder`. Returns
// the folder the user chose (not the one the dialog was showing), or an empty text when cancelled.
// GUI thread.
QString pickFolder(QWidget* parent, const QString& startFolder);

// The picker of the monitored folders (set-up wizard and preferences): over the window in front,
// starting in the home folder.
QString pickMonitoredFolder();

} // namespace Vorn
