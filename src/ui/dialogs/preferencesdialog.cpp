/*
 * Runs the preferences window: five pages switched by exclusive checkable buttons. Most controls
 * write to PreferenceStore as soon as they change, and the Columns page is saved on every close.
 * MonitoredFolders and StatusLabelList hold the Monitor and Status pages' state and report through
 * signals wired in setupEvents. create() builds the dialog, then starts both loads; a failed load
 * makes exec() return 0 without showing. The destructor deletes the helpers and widgets first,
 * then runs a project search or restarts the monitor as the Monitor page asked.
 */
#include "preferencesdialog.h"

#include <utility>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStringListModel>

#include "core/logcaught.h"
#include "database/columnsettings.h"
#include "database/filtertable.h"
#include "database/querybuilder.h"
#include "database/statuslabel.h"
#include "monitor/preferencestore.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/folderpicker.h"
#include "ui/dialogs/messageboxasker.h"
#include "ui/dialogs/monitoredfolderslist.h"
#include "ui/dialogs/projectsearchrun.h"
#include "ui/dialogs/removefilter.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/hiddentabbar.h"
#include "ui/widgets/toolbutton.h"
#include "ui/widgets/uilogging.h"
#include "ui_preferencesdialog.h"

namespace Vorn {

namespace {

// The default add, rename and remove dialogs of the Status page; each returns its exec() result,
// and only 1 reloads the list.
PreferencesDialog::StatusLabelDialogs filterDialogs()
{
    PreferencesDialog::StatusLabelDialogs dialogs;
    dialogs.add = [](FilterType type) {
        return AddFilterForm::create(type, QString(), AddFilterForm::EditType::ADD, -1)->exec();
    };
    dialogs.rename = [](FilterType type, const QString& name, long long id) {
        return AddFilterForm::create(type, name, AddFilterForm::EditType::RENAME, id)->exec();
    };
    dialogs.remove = [](FilterType type, long long id, const QString& name) {
        return RemoveFilter::create(type, id, name)->exec();
    };
    return dialogs;
}

} // namespace

// Loads start after construction, so their signals find the connections setupEvents made.
QSharedPointer<PreferencesDialog> PreferencesDialog::create(QueryBuilder* queryBuilder)
{
    // No parent; the shared pointer owns the dialog.
    QSharedPointer<PreferencesDialog> dialog(new PreferencesDialog(queryBuilder, nullptr));
    dialog->loadRootPaths();
    dialog->loadStatusLabels();
    return dialog;
}

PreferencesDialog::PreferencesDialog(QueryBuilder* builder, QWidget* parent)
    : QDialog(parent), ui(new Ui::PreferencesDialog), rootPathsModel(new QStringListModel(this)),
      statusLabelsModel(new QStandardItemModel(this)),
      m_folders(new MonitoredFolders(MonitoredFolders::Kind::Preferences, &askWithMessageBox,
                                     &pickMonitoredFolder, this)),
      m_statusLabels(new StatusLabelList(this)), queryBuilder(builder), m_asker(&askWithMessageBox),
      m_statusLabelDialogs(filterDialogs())
{
    ui->setupUi(this);
    // The page buttons stand in for the tab bar, which neither shows nor takes the focus.
    HiddenTabBar::hide(ui->tabWidget);
    tabButtons = {ui->generalTabButton, ui->monitorTabButton, ui->columnsTabButton, ui->statusTabButton,
                  ui->advancedTabButton};
    // Like a tab bar: one stop of the Tab chain, the arrows go from page to page.
    auto* pages = new QButtonGroup(this);
    pages->setExclusive(true);
    // One glyph per page button, in the order of tabButtons.
    const QList<int> glyphs{0xE270, 0xE220, 0xE546, 0xE3E9, 0xE47E};
    for (int i = 0; i < tabButtons.size(); ++i) {
        tabButtons[i]->setGlyphIcon(glyphs[i]);
        pages->addButton(tabButtons[i]);
    }
    // Opens on the Monitor page.
    selectTab(1);
    // Ctrl+Tab and Ctrl+PgDown change the page too; its button follows.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this](int page) {
        // value() gives null for a page without a button, so no button is touched then.
        if (QAbstractButton* button = tabButtons.value(page))
            button->setChecked(true);
    });
    // Opens on the button of the page shown, from which Tab goes into the page.
    ui->monitorTabButton->setFocus(Qt::OtherFocusReason);
    FocusRing::drawFocusAlways(this);
    auto* focusReturn = new FocusReturn(this);
    focusReturn->setFallback(ui->removeMonitoredPathButton, ui->monitoredPathsList);
    focusReturn->setFallback(ui->removeStatusLabelButton, ui->statusLabelsList);
    focusReturn->setFallback(ui->renameStatusLabelButton, ui->statusLabelsList);

    fillLogLevels();
    // Set before setupEvents connects the box, so restoring the stored choice asks no question.
    ui->genreFromDirCheck->setChecked(PreferenceStore::genreFromDir());
    ui->launchARACheckbox->setChecked(PreferenceStore::openAraProjectsAsIntel());
#ifndef Q_OS_MACOS
    // There is no second architecture to open a project under here; the stored choice is kept.
    ui->launchARACheckbox->hide();
#endif

    // The row is cast to StatusLabel in loadStatusLabels and chosenFilterType, so these texts must
    // keep that order.
    ui->statusLabelsCombo->addItems({tr("Arrangement"), tr("Lyrics"), tr("Recording"), tr("Mix/Master")});
    // Set before currentIndexChanged is connected, so no load starts here; create() loads the
    // labels.
    ui->statusLabelsCombo->setCurrentIndex(0);

    ui->fieldsListWidget->setDragDropMode(QAbstractItemView::InternalMove);
    // Must fill fields before any close, since saveColumnSettings pairs it with the list items.
    fillColumnsPage();
    setupEvents();
}

PreferencesDialog::~PreferencesDialog()
{
    try {
        // Read before m_folders is deleted; a search needs at least one folder.
        const bool searchNow = m_folders->searchOnClose() && !m_folders->folders().isEmpty();
        const bool restartNow = m_folders->restartMonitorOnClose();
        // Loads and removals still under way must not reach the widgets that go now; a change
        // that completes later restarts the monitor by itself.
        delete m_folders;
        delete m_statusLabels;
        delete ui;
        ui = nullptr;
        // The search's restart re-reads the folders too, so one of the two is enough.
        if (searchNow)
            runProjectSearchWithProgress(m_searchQuietCloseDelayMs);
        else if (restartNow)
            restartProjectMonitor();
    } catch (...) {
        logCaughtException(lcUi(), "Preferences could not restart the project monitor");
    }
}

int PreferencesDialog::exec()
{
    // Set by either helper's failed load; 0 is the Rejected result.
    if (loadFailed)
        return 0;
    return QDialog::exec();
}

// However it closes (Escape ends it through here, the window's close button through closeEvent),
// what was set on the Columns page is kept.
void PreferencesDialog::done(int result)
{
    saveColumnSettings();
    QDialog::done(result);
}

void PreferencesDialog::setAsker(Asker newAsker)
{
    // The Monitor page's helper gets the same asker, so one answer source serves both pages.
    m_asker = newAsker;
    m_folders->setAsker(std::move(newAsker));
}

void PreferencesDialog::setFolderPicker(MonitoredFolders::FolderPicker picker)
{
    m_folders->setFolderPicker(std::move(picker));
}

void PreferencesDialog::setStatusLabelDialogs(StatusLabelDialogs dialogs)
{
    m_statusLabelDialogs = std::move(dialogs);
}

// By severity, each item holding its message-type number, which is what "logLevel" stores.
void PreferencesDialog::fillLogLevels()
{
    const std::pair<QString, QtMsgType> levels[] = {{tr("Debug"), QtDebugMsg},
                                                    {tr("Info"), QtInfoMsg},
                                                    {tr("Warning"), QtWarningMsg},
                                                    {tr("Critical"), QtCriticalMsg},
                                                    {tr("Fatal"), QtFatalMsg}};
    for (const auto& [text, type] : levels)
        ui->logLevelCombo->addItem(text, int(type));
    // Filled before the combo is connected, so restoring the level does not write it back; a
    // stored value found nowhere gives index -1, no selection.
    ui->logLevelCombo->setCurrentIndex(ui->logLevelCombo->findData(PreferenceStore::logLevel()));
}

void PreferencesDialog::fillColumnsPage()
{
    fields = queryBuilder->getFields();
    for (int i = 0; i < fields.size(); ++i) {
        // Each item keeps its index into fields in UserRole, so the order after dragging maps back
        // to the fields.
        auto* item = new QListWidgetItem(fields[i].displayName, ui->fieldsListWidget);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(fields[i].visible ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, uint(i));
    }
}

void PreferencesDialog::setupEvents()
{
    connect(ui->generalTabButton, &QToolButton::released, this, &PreferencesDialog::showGeneralTab);
    connect(ui->monitorTabButton, &QToolButton::released, this, &PreferencesDialog::showMonitorTab);
    connect(ui->columnsTabButton, &QToolButton::released, this, &PreferencesDialog::showColumnsTab);
    connect(ui->statusTabButton, &QToolButton::released, this, &PreferencesDialog::showStatusTab);
    connect(ui->advancedTabButton, &QToolButton::released, this, &PreferencesDialog::showAdvancedTab);
    connect(ui->addMonitoredPathButton, &QPushButton::released, this, &PreferencesDialog::addMonitoredPath);
    connect(ui->removeMonitoredPathButton, &QPushButton::released, this,
            &PreferencesDialog::removeMonitoredPath);
    // Only asks MonitoredFolders to search once the dialog closes; the destructor runs it.
    connect(ui->searchForProjectsButton, &QPushButton::pressed, this,
            [this] { m_folders->requestSearchOnClose(); });
    connect(ui->genreFromDirCheck, &QCheckBox::stateChanged, this,
            &PreferencesDialog::onGenreFromDirCheckStateChanged);
    connect(ui->statusLabelsCombo, &QComboBox::currentIndexChanged, this,
            &PreferencesDialog::statusTableChanged);
    connect(ui->addStatusLabelButton, &QPushButton::released, this, &PreferencesDialog::addStatusLabel);
    connect(ui->removeStatusLabelButton, &QPushButton::released, this, &PreferencesDialog::removeStatusLabel);
    connect(ui->renameStatusLabelButton, &QPushButton::released, this, &PreferencesDialog::renameStatusLabel);
    connect(ui->logLevelCombo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::logLevelChanged);
    connect(ui->launchARACheckbox, &QCheckBox::stateChanged, this,
            &PreferencesDialog::launchARAInRosettaCheckStateChanged);
    wireMonitoredFolders();
    wireStatusLabels();
}

void PreferencesDialog::wireMonitoredFolders()
{
    showMonitoredFolders(m_folders, this, ui->monitoredPathsList, rootPathsModel, ui->addMonitoredPathButton,
                         ui->removeMonitoredPathButton,
                         [this](const QModelIndex& current) { monitoredPathSelected(current); });
    // A failed folder load closes the dialog at once and marks it, so exec() returns 0 even if
    // called later.
    connect(m_folders, &MonitoredFolders::loadFailed, this, [this] {
        loadFailed = true;
        done(0);
    });
    // Never without a row to act on: after a removal the list reloads with none current.
    connect(m_folders, &MonitoredFolders::removeEnabled, this, [this](bool enabled) {
        // During a load the list has no model, and after a removal no current row; either keeps
        // Remove off.
        ui->removeMonitoredPathButton->setEnabled(enabled && ui->monitoredPathsList->model() &&
                                                  ui->monitoredPathsList->currentIndex().isValid());
    });
}

void PreferencesDialog::wireStatusLabels()
{
    connect(m_statusLabels, &StatusLabelList::loadStarted, this, [this] {
        ui->addStatusLabelButton->setEnabled(false);
        ui->removeStatusLabelButton->setEnabled(false);
        ui->renameStatusLabelButton->setEnabled(false);
        ui->statusLabelsList->setEnabled(false);
        ui->statusLabelsList->setModel(nullptr);
    });
    connect(m_statusLabels, &StatusLabelList::loaded, this,
            [this](const QList<StatusLabelList::Label>& labels) {
                // Rebuilds the rows as name in column 0 and id in column 1, the columns
                // chosenStatusLabel reads.
                statusLabelsModel->clear();
                for (const StatusLabelList::Label& label : labels) {
                    auto* id = new QStandardItem(QString::number(label.id));
                    // Replaces the text with the number itself, read back by chosenStatusLabel
                    // with toLongLong.
                    id->setData(label.id, Qt::DisplayRole);
                    statusLabelsModel->appendRow({new QStandardItem(label.name), id});
                }
                ui->statusLabelsList->setModel(statusLabelsModel);
                // However a label becomes the current one (a click, the arrows, the focus coming in),
                // Remove and Rename act on it.
                connect(ui->statusLabelsList->selectionModel(), &QItemSelectionModel::currentChanged, this,
                        &PreferencesDialog::statusLabelSelected);
                statusLabelSelected(ui->statusLabelsList->currentIndex());
                ui->statusLabelsList->setEnabled(true);
                ui->addStatusLabelButton->setEnabled(true);
            });
    // Does not close the dialog; it keeps exec() from showing one not yet shown.
    connect(m_statusLabels, &StatusLabelList::loadFailed, this, [this] { loadFailed = true; });
}

void PreferencesDialog::closeEvent(QCloseEvent* event)
{
    // The window's close button comes here, so the Columns page is saved as in done().
    saveColumnSettings();
    event->accept();
}

// Return presses the focused button only. The dialog has no forward action, and Qt makes its first
// button (Add, on the Monitor page) the default: Return in a list or on a page button opened the
// folder picker.
void PreferencesDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PreferencesDialog::saveColumnSettings()
{
    try {
        QList<ColumnSettings::Row> rows;
        for (int row = 0; row < ui->fieldsListWidget->count(); ++row) {
            const QListWidgetItem* item = ui->fieldsListWidget->item(row);
            // Each row pairs the field index stored in UserRole with its check, in the list's
            // current order.
            rows.append({item->data(Qt::UserRole), item->checkState() == Qt::Checked});
        }
        // columnOrderChanged is emitted only when ColumnSettings::save answers true.
        if (ColumnSettings::save(*queryBuilder, fields, rows))
            emit columnOrderChanged();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Could not save column settings"));
    }
}

void PreferencesDialog::selectTab(int tabIndex)
{
    try {
        // The buttons are exclusive: one stays checked, that of the page shown.
        if (tabIndex < 0 || tabIndex >= tabButtons.size())
            return;
        ui->tabWidget->setCurrentIndex(tabIndex);
        for (int i = 0; i < tabButtons.size(); ++i)
            tabButtons[i]->setChecked(i == tabIndex);
    } catch (...) {
        logCaughtException(lcUi(), "Preferences tab selection failed.");
    }
}

void PreferencesDialog::showGeneralTab()
{
    selectTab(0);
}

void PreferencesDialog::showMonitorTab()
{
    selectTab(1);
}

void PreferencesDialog::showColumnsTab()
{
    selectTab(2);
}

void PreferencesDialog::showStatusTab()
{
    selectTab(3);
}

void PreferencesDialog::showAdvancedTab()
{
    selectTab(4);
}

// ---- Monitor page -----------------------------------------------------------------------------

void PreferencesDialog::loadRootPaths()
{
    m_folders->load();
}

void PreferencesDialog::addMonitoredPath()
{
    m_folders->add();
}

void PreferencesDialog::removeMonitoredPath()
{
    // Removes the path last reported by monitoredPathSelected; the list is not read again.
    m_folders->remove(selectedMonitoredPath);
}

void PreferencesDialog::monitoredPathSelected(QModelIndex index)
{
    try {
        ui->removeMonitoredPathButton->setEnabled(index.isValid());
        // An invalid index reads as an empty text.
        selectedMonitoredPath = rootPathsModel->data(index, Qt::DisplayRole).toString();
    } catch (...) {
        logCaughtException(lcUi(), "Selecting monitored root search path failed.");
    }
}

void PreferencesDialog::onGenreFromDirCheckStateChanged(int arg1)
{
    try {
        // Unchecking stores off and asks nothing.
        if (arg1 != Qt::Checked) {
            PreferenceStore::disableGenreFromDir();
            setGenreFromDirCheckSilently(false);
            return;
        }
        // Checking asks first; when enableGenreFromDir refuses the answer, the box is unchecked
        // again without reaching this slot.
        const Question::Answer answer = m_asker(PreferenceStore::genreFromDirQuestion());
        if (!PreferenceStore::enableGenreFromDir(answer))
            setGenreFromDirCheckSilently(false);
    } catch (...) {
        reportCaughtException(lcUi(), tr("Could not save setting to assign genre based on the folder name"));
    }
}

// Unchecking by the program must not ask again.
void PreferencesDialog::setGenreFromDirCheckSilently(bool checked)
{
    // Blocks stateChanged only for this scope.
    const QSignalBlocker blocker(ui->genreFromDirCheck);
    ui->genreFromDirCheck->setChecked(checked);
}

// ---- Status page ------------------------------------------------------------------------------

void PreferencesDialog::loadStatusLabels()
{
    // The combo row is taken as the StatusLabel value directly, so row 2 loads StatusLabel 2.
    m_statusLabels->load(static_cast<StatusLabel>(ui->statusLabelsCombo->currentIndex()));
}

// The sidebar folder of the chosen kind; any combo row but 1 to 3 is the arrangement folder.
FilterType PreferencesDialog::chosenFilterType() const
{
    const FilterTable* table = statusTable(static_cast<StatusLabel>(ui->statusLabelsCombo->currentIndex()));
    // statusTable gives null for a row outside the kinds, which falls back to the arrangement
    // type.
    return table ? filterTypeOf(table->id) : FilterType::ARRANGEMENT_STATUS;
}

// The label of the list's current row; false when no row is current, so that nothing acts on a
// label the user did not choose.
bool PreferencesDialog::chosenStatusLabel(StatusLabelList::Label& label) const
{
    const QModelIndex current = ui->statusLabelsList->currentIndex();
    // Both checks keep a stale index from naming a row, for instance while a load has removed the
    // model.
    if (!current.isValid() || ui->statusLabelsList->model() != statusLabelsModel)
        return false;
    const int row = current.row();
    // Column 1 holds the id and column 0 the name, as the loaded handler built them.
    label.id = statusLabelsModel->data(statusLabelsModel->index(row, 1)).toLongLong();
    label.name = statusLabelsModel->data(statusLabelsModel->index(row, 0)).toString();
    return true;
}

void PreferencesDialog::statusLabelSelected(QModelIndex index)
{
    try {
        ui->removeStatusLabelButton->setEnabled(index.isValid());
        ui->renameStatusLabelButton->setEnabled(index.isValid());
    } catch (...) {
        logCaughtException(lcUi(), "Selecting status label failed.");
    }
}

void PreferencesDialog::statusTableChanged(int)
{
    try {
        loadStatusLabels();
    } catch (...) {
        qCWarning(lcUi) << "Error while selecting status table";
    }
}

void PreferencesDialog::addStatusLabel()
{
    try {
        // Only a result of 1 (accepted) reloads the list; an unset callback does nothing.
        if (m_statusLabelDialogs.add && m_statusLabelDialogs.add(chosenFilterType()) == 1)
            loadStatusLabels();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Error while adding status"));
    }
}

void PreferencesDialog::removeStatusLabel()
{
    try {
        StatusLabelList::Label label;
        if (!chosenStatusLabel(label)) {
            qCWarning(lcUi) << "No status label chosen to remove.";
            return;
        }
        // The remove callback takes the id before the name; rename takes the name first.
        if (m_statusLabelDialogs.remove &&
            m_statusLabelDialogs.remove(chosenFilterType(), label.id, label.name) == 1)
            loadStatusLabels();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Error while removing status"));
    }
}

void PreferencesDialog::renameStatusLabel()
{
    try {
        StatusLabelList::Label label;
        if (!chosenStatusLabel(label)) {
            qCWarning(lcUi) << "No status label chosen to rename.";
            return;
        }
        if (m_statusLabelDialogs.rename &&
            m_statusLabelDialogs.rename(chosenFilterType(), label.name, label.id) == 1)
            loadStatusLabels();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Error while renaming status"));
    }
}

// ---- Advanced page ----------------------------------------------------------------------------

void PreferencesDialog::logLevelChanged(int index)
{
    try {
        // Stores the message-type number the item holds, not its row; the Warning row stores
        // QtWarningMsg.
        PreferenceStore::setLogLevel(ui->logLevelCombo->itemData(index).toInt());
    } catch (...) {
        reportCaughtException(lcUi(), tr("Could not set log level"));
    }
}

void PreferencesDialog::launchARAInRosettaCheckStateChanged(int state)
{
    // Any state but Checked stores false.
    PreferenceStore::setOpenAraProjectsAsIntel(state == Qt::Checked);
}

} // namespace Vorn
