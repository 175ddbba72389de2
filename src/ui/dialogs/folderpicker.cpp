#include "folderpicker.h"

#include <QDir>
#include <QFileDialog>

#include "ui/dialogs/dialogparent.h"

QString pickFolder(QWidget* parent, const QString& startFolder)
{
    QFileDialog dialog(parent, QString(), startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!dialog.exec())
        return {};
    // directory() is the folder being shown: with "lib" selected in the home folder it is the home.
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : QDir::cleanPath(chosen.first());
}

QString pickMonitoredFolder()
{
    return pickFolder(dialogParent(), QDir::homePath());
}
