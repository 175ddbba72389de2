#include "folderpicker.h"

#include <QDir>
#include <QFileDialog>

#include "ui/dialogs/dialogparent.h"

namespace Vorn {

QString pickFolder(QWidget* parent, const QString& startFolder)
{
    QFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // What the dialog accepted, taken as it accepts: directory() is the folder being shown (the
    // home with "lib" selected in it), and once the dialog has closed its selection is no longer
    // reliable either.
    QStringList chosen;
    QObject::connect(&dialog, &QFileDialog::filesSelected, &dialog,
                     [&chosen](const QStringList& files) { chosen = files; });
    if (!dialog.exec() || chosen.isEmpty())
        return {};
    return QDir::cleanPath(chosen.first());
}

QString pickMonitoredFolder()
{
    return pickFolder(dialogParent(), QDir::homePath());
}

} // namespace Vorn
