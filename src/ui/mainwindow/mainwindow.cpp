#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBitArray>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <QSettings>
#include <QToolButton>
#include <QTreeView>

#include "core/constants.h"
#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "database/filtertable.h"
#include "database/projecteditstatements.h"
#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "monitor/projectmonitor.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/backupdialog.h"
#include "ui/dialogs/dialogparent.h"
#include "ui/dialogs/filternameeditor.h"
#include "ui/dialogs/filterremoval.h"
#include "ui/dialogs/preferencesdialog.h"
#include "ui/dialogs/recoverdialog.h"
#include "ui/dialogs/releasedialog.h"
#include "ui/dialogs/removefilter.h"
#include "ui/mainwindow/filingmenus.h"
#include "ui/mainwindow/filtertreeview.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/projectfiling.h"
#include "ui/mainwindow/projectsort.h"
#include "ui/mainwindow/sidebarcontroller.h"
#include "ui/widgets/elidedlabel.h"
#include "ui/widgets/iconfont.h"
#include "ui/widgets/nameelision.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/mainwindow/projectdetailspane.h"
#include "platform/linuxlauncher.h"
#include "ui/mainwindow/keyeventtableview.h"
#include "ui/mainwindow/projectstablemodel.h"
#include "ui/mainwindow/searchbox.h"
#include "ui/mainwindow/stardelegate.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/widgets/toolbutton.h"
#include "ui/mainwindow/updater.h"
#include "ui/mainwindow/windowactions.h"
#include "ui/widgets/windowgeometry.h"
#include "ui/mainwindow/windowpanes.h"
#include "ui/widgets/zfonticon.h"

namespace {

constexpr int filterFolderCount = 10;

QSettings openSettings()
{
    return QSettings(settingsFilePath(), QSettings::NativeFormat);
}

// The sidebar folder of a status edit's labels; the arrangement folder for any other edit.
FilterType statusFolder(Vorn::ProjectEdit kind)
{
    const Vorn::FilterTable* table = Vorn::ProjectEditStatements::statusTable(kind);
    return table ? filterTypeOf(table->id) : FilterType::ARRANGEMENT_STATUS;
}

} // namespace

QSharedPointer<MainWindow> MainWindow::create()
{
    // Accessibility stays on: screen readers need it.
    return QSharedPointer<MainWindow>(new MainWindow(nullptr));
}

MainWindow::MainWindow(QWidget* parent) : CFramelessWindow(parent), currentFilterTitle(tr("All Projects"))
{
    setupForm();

    queryBuilder = Vorn::QueryBuilder::defaultProjectsTableBuilder();
    queryBuilder->setParent(this);

    projectsModel = new ProjectsTableModel(queryBuilder, this);
    ui->projectsTableView->setItemDelegate(new StarDelegate(ui->projectsTableView));
    ui->projectsTableView->setModel(projectsModel);
    addStarEditor();
    fitProjectDetailsPane();
    setupKeyboard();
    // Before any action, connection or menu that uses the sidebar's model.
    setupFolderTree();

    setupIcons();
    setupAccessibleNames();
    recoverDialog = Vorn::RecoverDialog::create();

    selectedProjectId = -1;
    selectedRow = ui->projectsTableView->currentIndex().row();
    enableProjectsPane(false);

    setupActions();
    setupEvents();
    setupMenus();
    setupFilters();
    setupDetailsPane();

    reloadProjects();
    restoreState();
}

void MainWindow::setupDetailsPane()
{
    detailsController = new ProjectDetailsController(std::make_shared<Vorn::LinuxLauncher>(), nullptr, this);
    ProjectDetailsPane::Services services;
    services.showPreview = [this](const QImage& image) { ui->previewImageView->setImage(image); };
    services.setStars = [this](int stars) { projectStarEditor()->setStarRating(StarRating(stars)); };
    services.stars = [this] { return projectStarEditor()->starRating().starCount(); };
    // The combos list the sidebar's status folders; a label's id is the folder entry's id.
    services.rowForStatusId = [this](Vorn::ProjectEdit kind, qint64 id) {
        return folderTreeModel->rowForStatusID(statusFolder(kind), id);
    };
    services.statusIdForRow = [this](Vorn::ProjectEdit kind, int row) -> qint64 {
        const QModelIndex folder = folderTreeModel->index(int(statusFolder(kind)), 0);
        return folderTreeModel->entryID(folderTreeModel->index(row, 0, folder));
    };
    detailsPane = new ProjectDetailsPane(this, detailsController, std::move(services), this);
    detailsPane->setActions(windowActions->ignoreAction, windowActions->collectionActionGroup,
                            windowActions->genreActionGroup, windowActions->tagActionGroup);
    // After the combos' own handlers: labels added, renamed or removed show without a write.
    connect(folderTreeModel, &QAbstractItemModel::layoutAboutToBeChanged, detailsPane,
            &ProjectDetailsPane::statusListsAboutToChange);
    connect(folderTreeModel, &QAbstractItemModel::layoutChanged, detailsPane,
            &ProjectDetailsPane::statusListsChanged);
    connect(detailsController, &ProjectDetailsController::editSaved, this, [this] { reloadProjects(); });
}

// The menu bar, the Settings action and the search box go with their owners, before the widgets.
MainWindow::~MainWindow()
{
    delete ui;
    delete updater;
}

void MainWindow::setupForm()
{
    ui = new Ui::MainWindow;
    ui->setupUi(this);
    ui->sidebarSplitter->setStretchFactor(0, 0);
    ui->sidebarSplitter->setStretchFactor(1, 1);
    ui->sidebarSplitter->setCollapsible(0, true);
    ui->sidebarSplitter->setCollapsible(1, false);
    ui->projectInfoSplitter->setStretchFactor(0, 1);
    ui->projectInfoSplitter->setStretchFactor(1, 0);
    ui->projectInfoSplitter->setCollapsible(0, false);
    ui->projectInfoSplitter->setCollapsible(1, true);
    // The form's texts, which the labels show cut when they must.
    for (ElidedLabel* label : {ui->statusLabel, ui->projectNameLabel, ui->projectDetailsLabel})
        label->setFullText(label->text());
    // The system's general font: the form sets none.
    ui->filterTreeView->setFont(QApplication::font());
    ui->projectsTableView->setFont(QApplication::font());
}

// The form's sizes were set for another system's smaller fonts. The pane's columns take the width
// their texts need when there is room, and the notes what is left. On a narrow window the columns
// give way down to their minimum widths, small enough for half a laptop screen, and what shows only
// with a project keeps its room without one, so selecting a row never widens the window. The pane's
// height is its tallest column's, so the progress line and its slider are never squeezed.
void MainWindow::fitProjectDetailsPane()
{
    ui->previewFrame->setMinimumWidth(minimumPreviewWidth);
    ui->projectDetailsFrame->setMinimumWidth(0);
    ui->projectStatusFrame->setMinimumWidth(0);
    // No stretch factors: they would share the width out regardless of what the columns need. The
    // preview and the notes share what the texts leave.
    ui->horizontalLayout_8->setStretch(0, 0);
    ui->horizontalLayout_8->setStretch(1, 0);
    ui->previewFrame->setSizePolicy(QSizePolicy::Expanding, ui->previewFrame->sizePolicy().verticalPolicy());
    ui->notesFrame->setMinimumWidth(minimumNotesWidth);
    QWidget* const shownWithProject[] = {ui->projectStatusFrame, ui->notesFrame, ui->openProjectButton_2,
                                         ui->releaseButton, projectStarEditor()};
    for (QWidget* widget : shownWithProject) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
    ui->progressSliderFrame->layout()->setContentsMargins(0, 0, 0, 0);
    const int height = std::max(ui->projectInfoFrame->minimumHeight(),
                                ui->projectInfoFrame->layout()->minimumSize().height());
    ui->projectInfoFrame->setMinimumHeight(height);
    ui->projectInfoFrame->setMaximumHeight(height);
}

// Tab and Shift+Tab go from control to control in reading order, top left to bottom right; the
// arrows move inside the sidebar and the table, and no control keeps Tab for itself.
void MainWindow::setupKeyboard()
{
    ui->notesEdit->setTabChangesFocus(true);
    QWidget* const order[] = {ui->sidebarToggleButton, ui->projectInfoToggle, ui->openProjectButton,
                              ui->searchEdit,          ui->filterTreeView,    ui->addFilterButton,
                              ui->removeFilterButton,  ui->projectsTableView, projectStarEditor(),
                              ui->openProjectButton_2, ui->releaseButton,     ui->projectProgressSlider,
                              ui->arrangementCombo,    ui->lyricsCombo,       ui->recordingCombo,
                              ui->mixMasterCombo,      ui->notesEdit};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::setupIcons()
{
    QAction* searchIcon = ui->searchEdit->addAction(
        ZFontIcon::icon(iconFontFamily, iconFontStyle, 0xE30C, QColor(), 0), QLineEdit::LeadingPosition);
    nameSearchFieldButtons(searchIcon);
    ui->sidebarToggleButton->setText(QString());
    const std::pair<ToolButton*, int> glyphs[] = {
        {ui->sidebarToggleButton, 0xEC24}, {ui->projectInfoToggle, 0xE2CE},
        {ui->openProjectButton, 0xE3D0},   {ui->addFilterButton, 0xE3D4},
        {ui->removeFilterButton, 0xE32A},  {ui->arrangementIconButton, 0xE340},
        {ui->lyricsIconButton, 0xE34E},    {ui->recordingIconButton, 0xE75C},
        {ui->mixMasterIconButton, 0xE2A6}};
    for (const auto& [button, glyph] : glyphs)
        button->setGlyphIcon(glyph);
}

// The field shows its glyph and its clear button as buttons of their own: each is named and explained
// like any other icon-only button, and the glyph puts the caret in the field.
void MainWindow::nameSearchFieldButtons(QAction* searchIcon)
{
    searchIcon->setText(tr("Search"));
    searchIcon->setToolTip(tr("Search projects"));
    connect(searchIcon, &QAction::triggered, ui->searchEdit,
            [this] { ui->searchEdit->setFocus(Qt::OtherFocusReason); });
    const QString clear = tr("Clear search");
    for (QToolButton* button : ui->searchEdit->findChildren<QToolButton*>()) {
        QAction* action = button->defaultAction();
        if (action == searchIcon) {
            button->setAccessibleName(searchIcon->text());
            continue;
        }
        // The clear button's own action would otherwise give it back an empty tooltip.
        if (action) {
            action->setText(clear);
            action->setToolTip(clear);
        }
        button->setAccessibleName(clear);
        button->setToolTip(clear);
    }
}

// What a screen reader says for each control, and the tooltip of the buttons that show only a
// glyph: neither can be read off the control itself.
void MainWindow::setupAccessibleNames()
{
    struct Name
    {
        QWidget* widget;
        QString name;
        QString toolTip;
    };
    const Name names[] = {
        {ui->sidebarToggleButton, tr("Filter sidebar"), tr("Show or hide the filter sidebar")},
        {ui->projectInfoToggle, tr("Project details"), tr("Show or hide the project details")},
        {ui->openProjectButton, tr("Open project"), tr("Open the selected project")},
        // Their tooltips name the kind of entry they act on (describeFilterButtons).
        {ui->addFilterButton, tr("Add filter"), QString()},
        {ui->removeFilterButton, tr("Remove filter"), QString()},
        {ui->arrangementIconButton, tr("Arrangement status"), tr("Arrangement status")},
        {ui->lyricsIconButton, tr("Lyrics status"), tr("Lyrics status")},
        {ui->recordingIconButton, tr("Recording status"), tr("Recording status")},
        {ui->mixMasterIconButton, tr("Mix/master status"), tr("Mix/master status")},
        {ui->arrangementCombo, tr("Arrangement status"), QString()},
        {ui->lyricsCombo, tr("Lyrics status"), QString()},
        {ui->recordingCombo, tr("Recording status"), QString()},
        {ui->mixMasterCombo, tr("Mix/master status"), QString()},
        {ui->projectProgressSlider, tr("Progress"), QString()},
        {projectStarEditor(), tr("Rating"), QString()},
        {ui->notesEdit, tr("Notes"), QString()},
        {ui->searchEdit, tr("Search projects"), QString()},
        {ui->filterTreeView, tr("Filters"), QString()},
        {ui->projectsTableView, tr("Projects"), QString()},
        {ui->previewImageView, tr("Project preview"), QString()},
    };
    for (const Name& entry : names) {
        entry.widget->setAccessibleName(entry.name);
        if (!entry.toolTip.isEmpty())
            entry.widget->setToolTip(entry.toolTip);
    }
}

QString MainWindow::statusText() const
{
    return ui->statusLabel->fullText();
}

int MainWindow::filterSidebarWidth() const
{
    return panes->filterSidebarWidth();
}

int MainWindow::defaultFilterSidebarWidth() const
{
    return panes->defaultFilterSidebarWidth();
}

int MainWindow::projectDetailsHeight() const
{
    return panes->projectDetailsHeight();
}

// ---------------------------------------------------------------------------------------------
// Actions, menus, connections

void MainWindow::setupActions()
{
    windowActions = std::make_unique<WindowActions>(this);
    connectActions();
    updater = new Updater(windowActions->checkForUpdatesAction);
}

void MainWindow::connectActions()
{
    const WindowActions& a = *windowActions;
    const std::pair<QAction*, void (MainWindow::*)()> handlers[] = {
        {a.openAction, &MainWindow::openSelectedProject},
        {a.showInFinderAction, &MainWindow::showSelectedInFinder},
        {a.showPackageContentsAction, &MainWindow::showSelectedPackageContents},
        {a.showFilterSidebarAction, &MainWindow::showFilterSidebarTriggered},
        {a.hideFilterSidebarAction, &MainWindow::hideFilterSidebar},
        {a.settingsAction, &MainWindow::showPreferencesDialog},
        {a.collapseAllFiltersAction, &MainWindow::collapseFilterFolders},
        {a.showProjectDetailsAction, &MainWindow::showProjectDetailsTriggered},
        {a.hideProjectDetailsAction, &MainWindow::hideProjectDetails},
        {a.addFilterAction, &MainWindow::addFilterToSelected},
        {a.removeFilterAction, &MainWindow::removeFilter},
        {a.releaseAction, &MainWindow::showReleaseDialog},
        {a.searchAction, &MainWindow::focusOnSearch},
        {a.recoverProjectsAction, &MainWindow::showRecoverProjectsDialog},
        {a.backupAction, &MainWindow::backupActionTriggered},
        {a.importBackupAction, &MainWindow::importBackupActionTriggered},
        {a.ignoreAction, &MainWindow::ignoreSelectedProject},
        {a.deleteRecordAction, &MainWindow::deleteSelectedProjectRecord}};
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);
    connect(a.scrollToTopAction, &QAction::triggered, ui->projectsTableView, &QTableView::scrollToTop);
    // The switches get their new checked state.
    connect(a.hideCompletedAction, &QAction::triggered, this, &MainWindow::hideCompletedProjects);
    connect(a.hideIgnoredAction, &QAction::triggered, this, &MainWindow::hideIgnoredProjects);
}

void MainWindow::setupMenus()
{
    if (windowActions->fileMenu)
        return;
    windowActions->buildMenus();
    if (windowActions->quitAction)
        connect(windowActions->quitAction, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::setupEvents()
{
    QHeaderView* header = ui->projectsTableView->horizontalHeader();
    header->setSortIndicatorClearable(true);
    // Columns fit the rows on show: measuring a thousand rows per column after every reload kept
    // the window from its events for tens of milliseconds at each search.
    header->setResizeContentsPrecision(0);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::projectsHeaderSortChanged);

    auto* table = ui->projectsTableView;
    connect(table, &KeyEventTableView::selectionChangedByKeyboard, this,
            &MainWindow::projectsTableSelectionChanged);
    connect(table, &QAbstractItemView::pressed, this, &MainWindow::projectsTableSelectionChanged);
    // However the current row moved (page keys, Home, End, type-ahead), the pane follows it.
    // Taking the focus makes a row current without selecting it: only a selected row is shown.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, table](const QModelIndex& current) {
                if (!restoringTable && table->selectionModel()->isRowSelected(current.row()))
                    projectsTableSelectionChanged(current);
            });
    // Space selects the current row where it stands.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, table](const QItemSelection& selected) {
                const QModelIndex current = table->currentIndex();
                if (!restoringTable && current.isValid() && selected.contains(current))
                    projectsTableSelectionChanged(current);
            });
    connect(table, &QAbstractItemView::doubleClicked, this, &MainWindow::openOnDoubleClick);
    connect(table, &KeyEventTableView::enterPressed, this, &MainWindow::openSelectedProject);
    connect(table, &KeyEventTableView::homePressed, table, &QTableView::scrollToTop);
    connect(ui->addFilterButton, &QAbstractButton::released, this, &MainWindow::addFilterToSelected);
    connect(ui->removeFilterButton, &QAbstractButton::released, this, &MainWindow::removeFilter);

    // The monitor signals from its own threads too: the window is the context, so the handlers run
    // on the GUI thread and never after the window is gone.
    Vorn::ProjectMonitor& monitor = Vorn::ProjectMonitor::instance();
    connect(&monitor, &Vorn::ProjectMonitor::projectsDbModified, this, &MainWindow::reloadProjects);
    connect(&monitor, &Vorn::ProjectMonitor::rootSearchPathChanged, this,
            &MainWindow::monitoredFolderChangedNotice);

    connectProjectsModel();
    connect(windowActions->collectionActionGroup, &QActionGroup::triggered, this,
            &MainWindow::collectionActionTriggered);
    connect(windowActions->genreActionGroup, &QActionGroup::triggered, this,
            &MainWindow::genreActionTriggered);
    connect(windowActions->tagActionGroup, &QActionGroup::triggered, this, &MainWindow::tagActionTriggered);
    connect(ui->filterTreeView, &QAbstractItemView::activated, this, &MainWindow::filterTreeViewActivated);
    connect(ui->filterTreeView, &QAbstractItemView::pressed, this, &MainWindow::filterTreeViewPressed);
    // The entry the keys move to is applied, as a click applies it.
    connect(ui->filterTreeView, &FilterTreeView::currentChangedByKeyboard, this,
            &MainWindow::filterTreeViewActivated);
    connect(ui->releaseButton, &QAbstractButton::released, this, &MainWindow::showReleaseDialog);
    connect(ui->openProjectButton, &QAbstractButton::released, this, &MainWindow::openSelectedProject);
    WindowPanes::Widgets paneWidgets;
    paneWidgets.sidebarSplitter = ui->sidebarSplitter;
    paneWidgets.sidebarToggleButton = ui->sidebarToggleButton;
    paneWidgets.filterTreeView = ui->filterTreeView;
    paneWidgets.projectInfoSplitter = ui->projectInfoSplitter;
    paneWidgets.projectInfoToggle = ui->projectInfoToggle;
    paneWidgets.projectInfoFrame = ui->projectInfoFrame;
    panes = new WindowPanes(paneWidgets, this);
    connect(panes, &WindowPanes::filterSidebarShown, this,
            [this](bool shown) { windowActions->setFilterSidebarShown(shown); });
    connect(panes, &WindowPanes::projectDetailsShown, this,
            [this](bool shown) { windowActions->setProjectDetailsShown(shown); });
    searchBox = std::make_unique<SearchBox>(ui->searchEdit, queryBuilder);
    connect(searchBox.get(), &SearchBox::searchChanged, this, &MainWindow::reloadForSearch);

    connect(folderTreeModel, &QAbstractItemModel::layoutChanged, this,
            &MainWindow::folderTreeItemModelChanged);

    connectProjectEvents();
}

// ---------------------------------------------------------------------------------------------
// Reloads, table restoration, status line

void MainWindow::reloadProjects()
{
    try {
        selectedRow = ui->projectsTableView->currentIndex().row();
        reloadProjectsModel();
    } catch (...) {
        Vorn::logCaughtException("Reload projects failed.");
    }
}

void MainWindow::reloadAll()
{
    try {
        if (!isVisible())
            show();
        selectedRow = ui->projectsTableView->currentIndex().row();
        reloadProjectsModel();
        folderTreeModel->reload();
    } catch (...) {
        Vorn::logCaughtException("Reload all failed.");
    }
}

void MainWindow::projectsTableChanged()
{
    reloadProjects();
}

void MainWindow::setStatusMessage(const QString& status)
{
    ui->statusLabel->setFullText(status);
}

void MainWindow::restoreProjectsTable()
{
    static const char* const headline = "Table restoration has failed";
    try {
        QTableView* table = ui->projectsTableView;
        // Shown before the columns are fitted: a table not yet on screen measures every row, not
        // only the rows in view.
        if (!isVisible())
            show();
        table->resizeColumnsToContents();
        // Typing looks projects up by name, wherever the columns were moved.
        ui->projectsTableView->setTypeAheadColumn(queryBuilder->fieldIndexByName(QStringLiteral("name")));
        {
            // The rows were replaced: the selection is put back by project, not followed by row.
            const QScopedValueRollback<bool> restoring(restoringTable, true);
            table->selectRow(selectedRow);
            reselectProject();
        }
        QString title = currentFilterTitle;
        // Cut as the menus cut names: the count after it stays in view.
        const QString searchText =
            NameElision::elided(Vorn::unescape(queryBuilder->searchText()), ui->statusLabel->font());
        if (!searchText.isEmpty())
            title = QStringLiteral("%1 matching '%2'").arg(currentFilterTitle, searchText);
        ui->statusLabel->setFullText(
            tr("%1 (%3 found)").arg(title, QString::number(table->model() ? table->model()->rowCount() : 0)));
        if (scrollToTopRequested) {
            table->scrollToTop();
            scrollToTopRequested = false;
        }
        table->viewport()->update();
    } catch (const Vorn::IOException& exception) {
        Vorn::logCaughtException(headline);
        showCriticalError(tr(headline), exception);
    } catch (const Vorn::DbException& exception) {
        Vorn::logCaughtException(headline);
        showCriticalError(tr(headline), exception);
    } catch (const Vorn::Exception& exception) {
        Vorn::logCaughtException(headline);
        showCriticalError(tr(headline), exception);
    } catch (const std::exception& exception) {
        Vorn::logCaughtException(headline);
        showCriticalError(tr(headline), exception);
    } catch (...) {
        Vorn::logCaughtException(headline);
        showCriticalError(tr(headline), std::runtime_error("Unknown error!"));
    }
}

// ---------------------------------------------------------------------------------------------
// Dialogs

void MainWindow::showReleaseDialog()
{
    try {
        if (runReleaseDialog(selectedProjectId) == 1)
            reloadProjects();
    } catch (...) {
        Vorn::logCaughtException("Showing release dialog failed.");
    }
}

// The Settings action stays where it is: it is never made again.
void MainWindow::showPreferencesDialog()
{
    try {
        runPreferencesDialog();
        reloadProjects();
        // Status labels may have been added, renamed or removed there.
        folderTreeModel->reload();
    } catch (...) {
        Vorn::logCaughtException("Showing preferences failed.");
    }
}

void MainWindow::showRecoverProjectsDialog()
{
    try {
        presentRecoverDialog();
    } catch (...) {
        Vorn::logCaughtException("Showing recovery dialog failed.");
    }
}

void MainWindow::backupActionTriggered()
{
    if (runBackupDialog(BackupType::EXPORT) == 1)
        reloadAll();
}

void MainWindow::importBackupActionTriggered()
{
    stopProjectMonitor();
    const int result = runBackupDialog(BackupType::IMPORT);
    requestUpdateWatchedDirs();
    restartProjectMonitor();
    if (result != 1)
        return;
    // The imported catalogue may give the shown project's id to another project: nothing may be
    // edited under the old id.
    clearSelectedProject();
    reloadAll();
}

void MainWindow::clearSelectedProject()
{
    selectedRow = -1;
    ui->projectsTableView->clearSelection();
    ui->projectsTableView->setCurrentIndex(QModelIndex());
    selectProject(-1);
}

void MainWindow::stopProjectMonitor()
{
    Vorn::ProjectMonitor::stop();
}

void MainWindow::requestUpdateWatchedDirs()
{
    Vorn::ProjectMonitor::instance().requestUpdateWatchedDirs();
}

void MainWindow::restartProjectMonitor()
{
    Vorn::ProjectMonitor::restart();
}

int MainWindow::runBackupDialog(BackupType type)
{
    BackupDialog dialog(type == BackupType::IMPORT ? BackupDialog::Import : BackupDialog::Export);
    return dialog.exec();
}

int MainWindow::runReleaseDialog(qint64 projectId)
{
    QSharedPointer<ReleaseDialog> dialog = ReleaseDialog::create(projectId);
    return dialog->exec();
}

int MainWindow::runPreferencesDialog()
{
    QSharedPointer<PreferencesDialog> dialog = PreferencesDialog::create(queryBuilder);
    // While the columns change, the header's sort order is reset with them.
    connect(dialog.data(), &PreferencesDialog::columnOrderChanged, this, &MainWindow::resetSorting);
    const int result = dialog->exec();
    // Releasing the dialog restarts the monitor and searches the folders it changed.
    dialog.reset();
    return result;
}

void MainWindow::presentRecoverDialog()
{
    if (recoverDialog->isHidden()) {
        recoverDialog->show();
        return;
    }
    recoverDialog->activateWindow();
    recoverDialog->raise();
}

void MainWindow::resetSorting()
{
    projectsHeaderSortChanged(-1, Qt::AscendingOrder);
}

void MainWindow::monitoredFolderChangedNotice()
{
    try {
        QMessageBox box(dialogParent());
        box.setWindowModality(Qt::ApplicationModal);
        box.setText(tr("One of the folders that Orvelle monitors for projects has changed!"));
        box.setInformativeText(tr("Please update the folders in the Monitor tab in Orvelle's Preferences."));
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
    } catch (...) {
        Vorn::logCaughtException("Restarting project monitor failed.");
    }
}

void MainWindow::openOnDoubleClick()
{
    openSelectedProject();
}

// ---------------------------------------------------------------------------------------------
// Filter tree

void MainWindow::filterTreeViewPressed(const QModelIndex& index)
{
    try {
        QTreeView* tree = ui->filterTreeView;
        tree->setExpanded(index, !tree->isExpanded(index));
        emit tree->activated(index);
    } catch (...) {
        Vorn::logCaughtException("Filter selection failed.");
    }
}

void MainWindow::collapseFilterFolders()
{
    try {
        ui->filterTreeView->collapseAll();
    } catch (...) {
        Vorn::logCaughtException("Collapsing filter folders failed.");
    }
}

// ---------------------------------------------------------------------------------------------
// Window events

bool MainWindow::event(QEvent* event)
{
    // Glyph icons follow the light and dark appearance.
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange)
        updateIconFontPalette(QApplication::palette());
    return CFramelessWindow::event(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    storeState();
    event->accept();
    emit windowClosed();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint globalPos = event->globalPos();
    QTableView* table = ui->projectsTableView;
    if (table->rect().contains(table->mapFromGlobal(globalPos))) {
        showTableMenu(globalPos);
        return;
    }
    QTreeView* tree = ui->filterTreeView;
    if (tree->rect().contains(tree->mapFromGlobal(globalPos)))
        showTreeMenu(globalPos);
}

void MainWindow::showTableMenu(const QPoint& globalPos)
{
    std::unique_ptr<QMenu> menu(buildTableMenu());
    menu->exec(globalPos);
}

void MainWindow::showTreeMenu(const QPoint& globalPos)
{
    std::unique_ptr<QMenu> menu(buildTreeMenu());
    menu->exec(globalPos);
}

QMenu* MainWindow::buildTableMenu()
{
    return windowActions->buildTableMenu(FilterType(currentFilterType),
                                         [this] { removeFromCurrentFilter(); });
}

QMenu* MainWindow::buildTreeMenu()
{
    return windowActions->buildTreeMenu(ui->addFilterButton->isEnabled());
}

void MainWindow::setCurrentFilter(FilterType type, qint64 id, const QString& title)
{
    currentFilterType = int(type);
    currentFilterId = id;
    currentFilterTitle = title;
}

// ---------------------------------------------------------------------------------------------
// Window state, panes and search

void MainWindow::restoreState()
{
    qDebug() << "Restoring window state...";
    searchBox->restoreTerm();
    QSettings settings = openSettings();
    if (settings.contains(QStringLiteral("windowGeo")))
        restoreGeometry(settings.value(QStringLiteral("windowGeo")).toByteArray());
    // The designed size and a size saved on a larger screen may not fit this one.
    WindowGeometry::fitToScreen(*this);
    if (settings.contains(QStringLiteral("filtersCollapseState"))) {
        const QBitArray bits = settings.value(QStringLiteral("filtersCollapseState")).toBitArray();
        QAbstractItemModel* tree = ui->filterTreeView->model();
        for (int i = 0; tree && i < bits.size(); ++i)
            ui->filterTreeView->setExpanded(tree->index(i, 0), bits.testBit(i));
    }

    const bool hideCompleted = settings.value(QStringLiteral("hideCompleted"), true).toBool();
    const bool hideIgnored = settings.value(QStringLiteral("hideIgnored"), true).toBool();
    queryBuilder->hideCompletedTracks(hideCompleted);
    windowActions->hideCompletedAction->setChecked(hideCompleted);
    queryBuilder->hideIgnoredTracks(hideIgnored);
    windowActions->hideIgnoredAction->setChecked(hideIgnored);

    const auto order = Qt::SortOrder(settings.value(QStringLiteral("lastSortOrder"), 0).toInt());
    const int index = settings.value(QStringLiteral("lastSortOrderIndex"), -1).toInt();
    ui->projectsTableView->sortByColumn(index, order);
    projectsHeaderSortChanged(index, order);

    panes->restore(settings);
}

void MainWindow::storeState()
{
    searchBox->storeTerm();
    QSettings settings = openSettings();
    settings.setValue(QStringLiteral("windowGeo"), saveGeometry());
    panes->store(settings);
    QBitArray bits(filterFolderCount);
    if (QAbstractItemModel* tree = ui->filterTreeView->model()) {
        for (int i = 0; i < filterFolderCount; ++i)
            bits.setBit(i, ui->filterTreeView->isExpanded(tree->index(i, 0)));
    }
    settings.setValue(QStringLiteral("filtersCollapseState"), bits);
}

void MainWindow::showFilterSidebar(bool show, int sliderPos)
{
    panes->showFilterSidebar(show, sliderPos);
}

void MainWindow::hideFilterSidebar()
{
    try {
        showFilterSidebar(false);
    } catch (...) {
        Vorn::logCaughtException("Hiding filter sidebar failed.");
    }
}

void MainWindow::showFilterSidebarTriggered()
{
    try {
        showFilterSidebar(true);
    } catch (...) {
        Vorn::logCaughtException("Show filter sidebar failed.");
    }
}

void MainWindow::showProjectDetails(bool show)
{
    panes->showProjectDetails(show);
}

void MainWindow::hideProjectDetails()
{
    try {
        showProjectDetails(false);
    } catch (...) {
        Vorn::logCaughtException("Hiding project details failed.");
    }
}

void MainWindow::showProjectDetailsTriggered()
{
    try {
        showProjectDetails(true);
    } catch (...) {
        Vorn::logCaughtException("Showing project details failed.");
    }
}

QString MainWindow::rememberedSearchTerm() const
{
    return searchBox->lastSearchTerm();
}

void MainWindow::reloadForSearch()
{
    try {
        selectedRow = ui->projectsTableView->currentIndex().row();
        projectsModel->reloadForSearch();
    } catch (...) {
        Vorn::logCaughtException("Search failed.");
    }
}

void MainWindow::clearSearch()
{
    searchBox->clear();
    reloadProjects();
}

void MainWindow::focusOnSearch()
{
    try {
        clearSearch();
        ui->searchEdit->setFocus(Qt::ShortcutFocusReason);
    } catch (...) {
        Vorn::logCaughtException("Focusing on search failed.");
    }
}

void MainWindow::search(const QString& text)
{
    queryBuilder->search(Vorn::escape(text));
    reloadProjects();
}

void MainWindow::clearFilter()
{
    queryBuilder->clearFilter();
    reloadProjects();
    ui->filterTreeView->clearSelection();
}

void MainWindow::clearSearchAndFilter()
{
    searchBox->clear();
    queryBuilder->clearFilter();
    reloadProjects();
    ui->filterTreeView->clearSelection();
}

void MainWindow::hideCompletedProjects(bool hide)
{
    try {
        openSettings().setValue(QStringLiteral("hideCompleted"), hide);
        queryBuilder->hideCompletedTracks(hide);
        reloadProjects();
    } catch (...) {
        Vorn::logCaughtException("Hiding completed projects failed.");
    }
}

void MainWindow::hideIgnoredProjects(bool hide)
{
    try {
        openSettings().setValue(QStringLiteral("hideIgnored"), hide);
        queryBuilder->hideIgnoredTracks(hide);
        reloadProjects();
    } catch (...) {
        Vorn::logCaughtException("Hiding ignored projects failed.");
    }
}

// ---------------------------------------------------------------------------------------------
// The selected project and its edits

// The pane clears its editors without saving; before it exists there is nothing to show.
void MainWindow::enableProjectsPane(bool enable)
{
    if (!enable)
        disconnectProjectEvents();
    if (detailsPane)
        detailsPane->enableProjectsPane(enable);
}

void MainWindow::projectsTableSelectionChanged(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const qint64 projectId = projectIdForRow(index.row());
    // A press on the row already shown or loading (the first half of a double click) keeps it.
    if (detailsController && projectId > 0 && detailsController->selectedProjectId() == projectId) {
        selectedProjectId = projectId;
        selectedRow = ui->projectsTableView->currentIndex().row();
        return;
    }
    selectProject(projectId);
}

void MainWindow::selectProject(qint64 projectId)
{
    selectedProjectId = projectId;
    selectedRow = ui->projectsTableView->currentIndex().row();
    // The shown project is let go before any editor is reset, so no reset is saved into it.
    disconnectProjectEvents();
    if (detailsController)
        detailsController->selectProject(projectId);
    if (projectId < 1)
        enableProjectsPane(false);
}

void MainWindow::openSelectedProject()
{
    if (detailsController)
        detailsController->openSelectedProject();
}

void MainWindow::showSelectedInFinder()
{
    if (detailsController)
        detailsController->showSelectedInFileManager();
}

void MainWindow::showSelectedPackageContents()
{
    if (detailsController)
        detailsController->showSelectedPackageContents();
}

void MainWindow::ignoreSelectedProject()
{
    if (detailsPane)
        detailsPane->ignoreSelectedProject();
}

void MainWindow::deleteSelectedProjectRecord()
{
    if (detailsPane)
        detailsPane->deleteSelectedProjectRecord();
}

// The pane's editors stay connected; these let their changes save or hold them back.
void MainWindow::connectProjectEvents()
{
    if (detailsPane)
        detailsPane->setEditsConnected(true);
}

void MainWindow::disconnectProjectEvents()
{
    if (detailsPane)
        detailsPane->setEditsConnected(false);
}

// ---------------------------------------------------------------------------------------------
// Filters, filing and sorting: the sidebar classes do the work, the window wires them.

// The sidebar's model, also the model of the four status combos, each rooted at its status folder.
void MainWindow::setupFolderTree()
{
    folderTreeModel = new FolderTreeItemModel(this);
    ui->filterTreeView->setModel(folderTreeModel);
    const std::pair<QComboBox*, FilterType> statusCombos[] = {
        {ui->arrangementCombo, FilterType::ARRANGEMENT_STATUS},
        {ui->lyricsCombo, FilterType::LYRICS_STATUS},
        {ui->recordingCombo, FilterType::RECORDING_STATUS},
        {ui->mixMasterCombo, FilterType::MIX_MASTER_STATUS}};
    for (const auto& [combo, type] : statusCombos) {
        combo->setModel(folderTreeModel);
        combo->setRootModelIndex(folderTreeModel->index(int(type), 0));
    }
}

void MainWindow::setupFilters()
{
    sidebar = new SidebarController(folderTreeModel, queryBuilder, this);
    connect(sidebar, &SidebarController::searchTextRequested, ui->searchEdit, &QLineEdit::setText);
    projectFiling = new ProjectFiling(this);
    connect(projectFiling, &ProjectFiling::associated, this, &MainWindow::reloadProjects);
    connect(projectFiling, &ProjectFiling::disassociated, this, &MainWindow::reloadProjects);
    filingMenus = new FilingMenus(folderTreeModel, projectFiling, this);
    filingMenus->attach(FilterType::COLLECTIONS, windowActions->collectionActionGroup,
                        windowActions->collectionMenu);
    filingMenus->attach(FilterType::GENRES, windowActions->genreActionGroup, windowActions->genreMenu);
    filingMenus->attach(FilterType::TAGS, windowActions->tagActionGroup, windowActions->tagMenu);
    connect(filingMenus, &FilingMenus::newFilterRequested, this, &MainWindow::newFilterAndAssociate);
    describeFilterButtons(ui->filterTreeView->currentIndex());
}

// The sidebar's buttons say what they add and remove: "Add Genre", "Remove Tag '#live'".
void MainWindow::describeFilterButtons(const QModelIndex& current)
{
    const FilterType type = SidebarController::addTypeFor(current);
    const FilterNameEditor adding(type, FilterNameEditor::Mode::ADD, -1);
    ui->addFilterButton->setToolTip(
        adding.isEditable() ? adding.title() : tr("Add a saved search, collection, genre, tag or status"));
    const QString kind = FilterRemoval(type, -1).typeName();
    QString removing = tr("Remove the selected entry");
    if (!kind.isEmpty() && current.parent().isValid())
        removing = tr("Remove %1 '%2'").arg(kind, NameElision::elided(current.data().toString(), font()));
    else if (!kind.isEmpty())
        removing = tr("Remove %1").arg(kind);
    ui->removeFilterButton->setToolTip(removing);
}

void MainWindow::filterTreeViewActivated(const QModelIndex& index)
{
    try {
        if (!index.isValid())
            return;
        sidebar->setLastSearchTerm(searchBox->lastSearchTerm());
        const bool modifiable = sidebar->activate(index);
        setCurrentFilter(sidebar->currentFilterType(), sidebar->currentFilterId(),
                         sidebar->currentFilterTitle());
        reloadProjects();
        ui->addFilterButton->setEnabled(modifiable);
        ui->removeFilterButton->setEnabled(modifiable);
        describeFilterButtons(index);
    } catch (...) {
        Vorn::logCaughtException("Activating filter failed.");
    }
}

void MainWindow::addFilterToSelected()
{
    try {
        addFilter(FilterType::ALL, false);
    } catch (...) {
        Vorn::logCaughtException("Adding filter to selected failed");
    }
}

void MainWindow::addFilter(FilterType filterType, bool associateSelectedProject)
{
    const FilterType type = filterType == FilterType::ALL
                                ? SidebarController::addTypeFor(ui->filterTreeView->currentIndex())
                                : filterType;
    const QString name = type == FilterType::SAVED_SEARCH ? ui->searchEdit->text() : QString();
    QSharedPointer<AddFilterForm> dialog =
        AddFilterForm::create(type, name, AddFilterForm::EditType::ADD, -1);
    if (associateSelectedProject) {
        connect(dialog.get(), &AddFilterForm::onFilterAdded, this, &MainWindow::associateNewFilter,
                Qt::DirectConnection);
    }
    dialog->exec();
    folderTreeModel->reload();
}

void MainWindow::newFilterAndAssociate(FilterType filterType)
{
    try {
        addFilter(filterType, true);
    } catch (...) {
        if (filterType == FilterType::COLLECTIONS)
            Vorn::reportCaughtException(tr("Could not create collection"));
        else if (filterType == FilterType::GENRES)
            Vorn::reportCaughtException(tr("Could not create genre"));
        else
            Vorn::reportCaughtException(tr("Could not create tag"));
    }
}

void MainWindow::associateNewFilter(FilterType filterType, const QString&, qlonglong primaryKey)
{
    try {
        associateProjectWithFilter(filterType, primaryKey, selectedProjectId);
    } catch (...) {
        Vorn::logCaughtException("Associating project with filter failed");
    }
}

void MainWindow::associateProjectWithFilter(FilterType filterType, qlonglong filterPrimaryKey,
                                            qlonglong projectID)
{
    projectFiling->associate(filterType, filterPrimaryKey, projectID);
}

void MainWindow::disassociateProjectWithFilter(FilterType filterType, qlonglong filterPrimaryKey,
                                               qlonglong projectID)
{
    projectFiling->disassociate(filterType, filterPrimaryKey, projectID);
}

void MainWindow::removeFilter()
{
    try {
        const QModelIndex current = ui->filterTreeView->currentIndex();
        if (!current.isValid() || !current.parent().isValid())
            return;
        const SidebarController::RemovalTarget target = sidebar->removalTargetFor(current);
        if (!target.valid)
            return;
        QSharedPointer<RemoveFilter> dialog = RemoveFilter::create(target.type, target.id, target.name);
        dialog->exec();
        dialog.reset();
        folderTreeModel->reload();
        const QModelIndex all = folderTreeModel->index(int(FilterType::ALL), 0);
        ui->filterTreeView->setCurrentIndex(all);
        filterTreeViewActivated(all);
        reloadProjects();
        clearSearchAndFilter();
    } catch (...) {
        Vorn::reportCaughtException(tr("Could not remove filter"));
    }
}

void MainWindow::folderTreeItemModelChanged()
{
    try {
        filingMenus->rebuild();
    } catch (...) {
        Vorn::logCaughtException("Filter actions refresh failed.");
    }
}

void MainWindow::projectsHeaderSortChanged(int index, Qt::SortOrder sortOrder)
{
    try {
        if (index < 0) {
            QHeaderView* header = ui->projectsTableView->horizontalHeader();
            const QSignalBlocker blocker(header);
            header->setSortIndicator(-1, sortOrder);
        }
        ProjectSort::apply(*queryBuilder, index, sortOrder);
        scrollToTopRequested = true;
        reloadProjects();
    } catch (...) {
        Vorn::logCaughtException("Projects sorting failed.");
    }
}

void MainWindow::collectionActionTriggered(QAction* action)
{
    try {
        filingMenus->actionTriggered(FilterType::COLLECTIONS, action, selectedProjectId);
    } catch (...) {
        Vorn::reportCaughtException(tr("Could not add to collection"));
    }
}

void MainWindow::genreActionTriggered(QAction* action)
{
    try {
        filingMenus->actionTriggered(FilterType::GENRES, action, selectedProjectId);
    } catch (...) {
        Vorn::reportCaughtException(tr("Could not set genre"));
    }
}

void MainWindow::tagActionTriggered(QAction* action)
{
    try {
        filingMenus->actionTriggered(FilterType::TAGS, action, selectedProjectId);
    } catch (...) {
        Vorn::reportCaughtException(tr("Could not add tag"));
    }
}

void MainWindow::removeFromCurrentFilter()
{
    try {
        disassociateProjectWithFilter(FilterType(currentFilterType), currentFilterId, selectedProjectId);
    } catch (...) {
        Vorn::logCaughtException("Disassociating project with filter failed.");
    }
}

// ---------------------------------------------------------------------------------------------
// The projects table's model

void MainWindow::connectProjectsModel()
{
    connect(projectsModel, &QAbstractItemModel::layoutChanged, this, &MainWindow::restoreProjectsTable);
}

void MainWindow::reloadProjectsModel()
{
    projectsModel->reload();
}

// After a reload: the selected project stays selected, in its new row if rows moved, and its details
// are read again, as its record may have changed. When it left the result, the project that stands
// in the remembered row is shown (none past the end).
void MainWindow::reselectProject()
{
    const qint64 id = projectsModel->projectIDForRow(selectedRow);
    if (id == selectedProjectId && id < 1)
        return;
    const int row = id == selectedProjectId ? selectedRow : projectsModel->rowForProjectID(selectedProjectId);
    if (row == -1) {
        selectProject(id);
        return;
    }
    if (row != selectedRow)
        ui->projectsTableView->selectRow(row);
    // Its record may have changed with the reload (a rename on disk, say).
    if (detailsController && selectedProjectId > 0)
        detailsController->refresh();
}

qint64 MainWindow::projectIdForRow(int row) const
{
    return projectsModel->projectIDForRow(row);
}

void MainWindow::addStarEditor()
{
    auto* starEditor = new StarEditor(ui->projectDetailsFrame);
    starEditor->setObjectName(QStringLiteral("projectStarEditWidget"));
    starEditor->setMinimumSize(0, 25);
    starEditor->setMaximumSize(100, QWIDGETSIZE_MAX);
    ui->verticalLayout_4->insertWidget(ui->verticalLayout_4->indexOf(ui->projectDetailsLabel) + 1,
                                       starEditor);
}

StarEditor* MainWindow::projectStarEditor() const
{
    return findChild<StarEditor*>(QStringLiteral("projectStarEditWidget"));
}
