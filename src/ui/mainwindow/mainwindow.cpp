#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QBitArray>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDebug>
#include <QHeaderView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QToolButton>
#include <QTreeView>

#include "core/errorhandler.h"
#include "core/logcaught.h"
#include "core/settings.h"
#include "database/filtertable.h"
#include "database/projecteditstatements.h"
#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "monitor/projectmonitor.h"
#include "platform/linuxlauncher.h"
#include "ui/dialogs/filternameeditor.h"
#include "ui/dialogs/filterremoval.h"
#include "ui/mainwindow/dialoglauncher.h"
#include "ui/mainwindow/filingcontroller.h"
#include "ui/mainwindow/filtertreeview.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/keyeventtableview.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/mainwindow/projectdetailspane.h"
#include "ui/mainwindow/projectsort.h"
#include "ui/mainwindow/projectstablemodel.h"
#include "ui/mainwindow/searchbox.h"
#include "ui/mainwindow/sidebarcontroller.h"
#include "ui/mainwindow/stardelegate.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/mainwindow/updater.h"
#include "ui/mainwindow/windowactions.h"
#include "ui/mainwindow/windowpanes.h"
#include "ui/widgets/elidedlabel.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/iconfont.h"
#include "ui/widgets/nameelision.h"
#include "ui/widgets/toolbutton.h"
#include "ui/widgets/uilogging.h"
#include "ui/widgets/windowgeometry.h"
#include "ui/widgets/zfonticon.h"

namespace Vorn {

namespace {

constexpr int filterFolderCount = 10;

// The sidebar folder of a status edit's labels; the arrangement folder for any other edit.
FilterType statusFolder(ProjectEdit kind)
{
    const FilterTable* table = ProjectEditStatements::statusTable(kind);
    return table ? filterTypeOf(table->id) : FilterType::ARRANGEMENT_STATUS;
}

// A signal's handler that runs `work` and logs what it throws under `failure`: nothing thrown
// crosses the signal's delivery.
template <typename Work> auto loggingFailure(const char* failure, Work work)
{
    return [failure, work] {
        try {
            work();
        } catch (...) {
            logCaughtException(lcUi(), failure);
        }
    };
}

} // namespace

QSharedPointer<MainWindow> MainWindow::create()
{
    // Accessibility stays on: screen readers need it.
    return QSharedPointer<MainWindow>(new MainWindow());
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(std::make_unique<DialogLauncher>(), parent)
{}

MainWindow::MainWindow(std::unique_ptr<DialogLauncher> launcher, QWidget* parent)
    : CFramelessWindow(parent), m_dialogs(launcher.release()), currentFilterTitle(tr("All Projects"))
{
    m_dialogs->setParent(this);
    setupForm();

    queryBuilder = QueryBuilder::defaultProjectsTableBuilder();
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
    m_detailsController = new ProjectDetailsController(std::make_shared<LinuxLauncher>(), nullptr, this);
    ProjectDetailsPane::Services services;
    services.showPreview = [this](const QImage& image) { ui->previewImageView->setImage(image); };
    services.setStars = [this](int stars) { projectStarEditor()->setStarRating(StarRating(stars)); };
    services.stars = [this] { return projectStarEditor()->starRating().starCount(); };
    // The combos list the sidebar's status folders; a label's id is the folder entry's id.
    services.rowForStatusId = [this](ProjectEdit kind, qint64 id) {
        return folderTreeModel->rowForStatusID(statusFolder(kind), id);
    };
    services.statusIdForRow = [this](ProjectEdit kind, int row) -> qint64 {
        const QModelIndex folder = folderTreeModel->index(int(statusFolder(kind)), 0);
        return folderTreeModel->entryID(folderTreeModel->index(row, 0, folder));
    };
    m_detailsPane = new ProjectDetailsPane(this, m_detailsController, std::move(services), this);
    m_detailsPane->setActions(m_windowActions->ignoreAction, m_windowActions->collectionActionGroup,
                              m_windowActions->genreActionGroup, m_windowActions->tagActionGroup);
    // After the combos' own handlers: labels added, renamed or removed show without a write.
    connect(folderTreeModel, &QAbstractItemModel::layoutAboutToBeChanged, m_detailsPane,
            &ProjectDetailsPane::statusListsAboutToChange);
    connect(folderTreeModel, &QAbstractItemModel::layoutChanged, m_detailsPane,
            &ProjectDetailsPane::statusListsChanged);
    connect(m_detailsController, &ProjectDetailsController::editSaved, this, [this] { reloadProjects(); });
    // What acts on the selected project is offered while there is one; an action asked for while its
    // details load waits for them.
    connect(m_detailsController, &ProjectDetailsController::loadingStarted, this,
            [this] { enableProjectActions(true); });
    connect(m_detailsController, &ProjectDetailsController::paneCleared, this,
            [this] { enableProjectActions(false); });
    enableProjectActions(false);

    // What acts on the selected project goes straight to the controller and the pane.
    const WindowActions& a = *m_windowActions;
    auto* table = ui->projectsTableView;
    connect(a.openAction, &QAction::triggered, m_detailsController,
            &ProjectDetailsController::openSelectedProject);
    connect(table, &QAbstractItemView::doubleClicked, m_detailsController,
            &ProjectDetailsController::openSelectedProject);
    connect(table, &KeyEventTableView::enterPressed, m_detailsController,
            &ProjectDetailsController::openSelectedProject);
    connect(ui->openProjectButton, &QAbstractButton::released, m_detailsController,
            &ProjectDetailsController::openSelectedProject);
    connect(a.showInFinderAction, &QAction::triggered, m_detailsController,
            &ProjectDetailsController::showSelectedInFileManager);
    connect(a.showPackageContentsAction, &QAction::triggered, m_detailsController,
            &ProjectDetailsController::showSelectedPackageContents);
    connect(a.ignoreAction, &QAction::triggered, m_detailsPane, &ProjectDetailsPane::ignoreSelectedProject);
    connect(a.deleteRecordAction, &QAction::triggered, m_detailsPane,
            &ProjectDetailsPane::deleteSelectedProjectRecord);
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
    // The window opens on the table: the arrows go through the projects at once, Ctrl+F searches.
    ui->projectsTableView->setFocus(Qt::OtherFocusReason);
    FocusRing::drawFocusAlways(this);
    new FocusReturn(this);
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
    // The glyph beside each status combo only pictures the combo's kind (a GlyphIcon): a screen
    // reader hears the combo's name once, from the combo.
    const std::pair<QWidget*, QString> statusIcons[] = {{ui->arrangementIconButton, tr("Arrangement status")},
                                                        {ui->lyricsIconButton, tr("Lyrics status")},
                                                        {ui->recordingIconButton, tr("Recording status")},
                                                        {ui->mixMasterIconButton, tr("Mix/master status")}};
    for (const auto& [icon, toolTip] : statusIcons)
        icon->setToolTip(toolTip);
}

QString MainWindow::statusText() const
{
    return ui->statusLabel->fullText();
}

int MainWindow::filterSidebarWidth() const
{
    return m_panes->filterSidebarWidth();
}

int MainWindow::defaultFilterSidebarWidth() const
{
    return m_panes->defaultFilterSidebarWidth();
}

int MainWindow::projectDetailsHeight() const
{
    return m_panes->projectDetailsHeight();
}

// ---------------------------------------------------------------------------------------------
// Actions, menus, connections

void MainWindow::setupActions()
{
    m_windowActions = std::make_unique<WindowActions>(this);
    connectActions();
    connectDialogs();
    updater = new Updater(m_windowActions->checkForUpdatesAction);
}

// The actions on the selected project are connected with the details pane (setupDetailsPane).
void MainWindow::connectActions()
{
    const WindowActions& a = *m_windowActions;
    connect(a.addFilterAction, &QAction::triggered, this, &MainWindow::addFilterToSelected);
    connect(a.removeFilterAction, &QAction::triggered, this, &MainWindow::removeFilter);
    connect(a.searchAction, &QAction::triggered, this, &MainWindow::focusOnSearch);
    connect(a.showFilterSidebarAction, &QAction::triggered, this,
            loggingFailure("Show filter sidebar failed.", [this] { m_panes->showFilterSidebar(true); }));
    connect(a.hideFilterSidebarAction, &QAction::triggered, this,
            loggingFailure("Hiding filter sidebar failed.", [this] { m_panes->showFilterSidebar(false); }));
    connect(a.showProjectDetailsAction, &QAction::triggered, this,
            loggingFailure("Showing project details failed.", [this] { m_panes->showProjectDetails(true); }));
    connect(a.hideProjectDetailsAction, &QAction::triggered, this,
            loggingFailure("Hiding project details failed.", [this] { m_panes->showProjectDetails(false); }));
    connect(
        a.collapseAllFiltersAction, &QAction::triggered, this,
        loggingFailure("Collapsing filter folders failed.", [this] { ui->filterTreeView->collapseAll(); }));
    connect(a.scrollToTopAction, &QAction::triggered, ui->projectsTableView, &QTableView::scrollToTop);
    // The switches get their new checked state.
    connect(a.hideCompletedAction, &QAction::triggered, this, &MainWindow::hideCompletedProjects);
    connect(a.hideIgnoredAction, &QAction::triggered, this, &MainWindow::hideIgnoredProjects);
}

// The dialogs run by the launcher; the window reloads what they changed.
void MainWindow::connectDialogs()
{
    const WindowActions& a = *m_windowActions;
    const auto showRelease = [this] { m_dialogs->showReleaseDialog(selectedProjectId); };
    connect(a.releaseAction, &QAction::triggered, m_dialogs, showRelease);
    connect(ui->releaseButton, &QAbstractButton::released, m_dialogs, showRelease);
    connect(a.settingsAction, &QAction::triggered, m_dialogs,
            [this] { m_dialogs->showPreferencesDialog(queryBuilder); });
    connect(a.recoverProjectsAction, &QAction::triggered, m_dialogs,
            &DialogLauncher::showRecoverProjectsDialog);
    connect(a.backupAction, &QAction::triggered, m_dialogs, &DialogLauncher::exportBackup);
    connect(a.importBackupAction, &QAction::triggered, m_dialogs, &DialogLauncher::importBackup);

    connect(m_dialogs, &DialogLauncher::projectEdited, this, &MainWindow::reloadProjects);
    connect(m_dialogs, &DialogLauncher::preferencesClosed, this, [this] {
        reloadProjects();
        // Status labels may have been added, renamed or removed there.
        folderTreeModel->reload();
    });
    connect(m_dialogs, &DialogLauncher::columnOrderChanged, this,
            [this] { projectsHeaderSortChanged(-1, Qt::AscendingOrder); });
    connect(m_dialogs, &DialogLauncher::catalogueExported, this, &MainWindow::reloadAll);
    connect(m_dialogs, &DialogLauncher::catalogueReplaced, this, [this] {
        clearSelectedProject();
        reloadAll();
    });
}

void MainWindow::setupMenus()
{
    if (m_windowActions->fileMenu)
        return;
    m_windowActions->buildMenus();
    if (m_windowActions->quitAction)
        connect(m_windowActions->quitAction, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::setupEvents()
{
    setupTableEvents();
    connect(ui->addFilterButton, &QAbstractButton::released, this, &MainWindow::addFilterToSelected);
    connect(ui->removeFilterButton, &QAbstractButton::released, this, &MainWindow::removeFilter);

    // The monitor signals from its own threads too: the window and its launcher are the context, so
    // the handlers run on the GUI thread and never after the window is gone.
    ProjectMonitor& monitor = ProjectMonitor::instance();
    connect(&monitor, &ProjectMonitor::projectsDbModified, this, &MainWindow::reloadProjects);
    connect(&monitor, &ProjectMonitor::rootSearchPathChanged, m_dialogs,
            &DialogLauncher::showMonitoredFolderChangedNotice);

    connect(projectsModel, &QAbstractItemModel::layoutChanged, this, &MainWindow::restoreProjectsTable);
    connect(ui->filterTreeView, &QAbstractItemView::activated, this, &MainWindow::filterTreeViewActivated);
    connect(ui->filterTreeView, &QAbstractItemView::pressed, this, &MainWindow::filterTreeViewPressed);
    // The entry the keys move to is applied, as a click applies it.
    connect(ui->filterTreeView, &FilterTreeView::currentChangedByKeyboard, this,
            &MainWindow::filterTreeViewActivated);
    WindowPanes::Widgets paneWidgets;
    paneWidgets.sidebarSplitter = ui->sidebarSplitter;
    paneWidgets.sidebarToggleButton = ui->sidebarToggleButton;
    paneWidgets.filterTreeView = ui->filterTreeView;
    paneWidgets.projectInfoSplitter = ui->projectInfoSplitter;
    paneWidgets.projectInfoToggle = ui->projectInfoToggle;
    paneWidgets.projectInfoFrame = ui->projectInfoFrame;
    m_panes = new WindowPanes(paneWidgets, this);
    connect(m_panes, &WindowPanes::filterSidebarShown, this,
            [this](bool shown) { m_windowActions->setFilterSidebarShown(shown); });
    connect(m_panes, &WindowPanes::projectDetailsShown, this,
            [this](bool shown) { m_windowActions->setProjectDetailsShown(shown); });
    m_searchBox = std::make_unique<SearchBox>(ui->searchEdit, queryBuilder);
    connect(m_searchBox.get(), &SearchBox::searchChanged, this, &MainWindow::reloadForSearch);
}

void MainWindow::setupTableEvents()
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
                if (!m_restoringTable && table->selectionModel()->isRowSelected(current.row()))
                    projectsTableSelectionChanged(current);
            });
    // Space selects the current row where it stands.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, table](const QItemSelection& selected) {
                const QModelIndex current = table->currentIndex();
                if (!m_restoringTable && current.isValid() && selected.contains(current))
                    projectsTableSelectionChanged(current);
            });
    connect(table, &KeyEventTableView::homePressed, table, &QTableView::scrollToTop);
}

// ---------------------------------------------------------------------------------------------
// Reloads, table restoration, status line

void MainWindow::reloadProjects()
{
    try {
        selectedRow = ui->projectsTableView->currentIndex().row();
        projectsModel->reload();
    } catch (...) {
        logCaughtException(lcUi(), "Reload projects failed.");
    }
}

void MainWindow::reloadAll()
{
    try {
        if (!isVisible())
            show();
        selectedRow = ui->projectsTableView->currentIndex().row();
        projectsModel->reload();
        folderTreeModel->reload();
    } catch (...) {
        logCaughtException(lcUi(), "Reload all failed.");
    }
}

void MainWindow::restoreProjectsTable()
{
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
            const QScopedValueRollback<bool> restoring(m_restoringTable, true);
            table->selectRow(selectedRow);
            reselectProject();
        }
        QString title = currentFilterTitle;
        // Cut as the menus cut names: the count after it stays in view.
        const QString searchText =
            NameElision::elided(unescape(queryBuilder->escapedSearchText()), ui->statusLabel->font());
        if (!searchText.isEmpty())
            title = QStringLiteral("%1 matching '%2'").arg(currentFilterTitle, searchText);
        ui->statusLabel->setFullText(
            tr("%1 (%3 found)").arg(title, QString::number(table->model() ? table->model()->rowCount() : 0)));
        if (scrollToTopRequested) {
            table->scrollToTop();
            scrollToTopRequested = false;
        }
        table->viewport()->update();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Table restoration has failed"));
    }
}

void MainWindow::clearSelectedProject()
{
    selectedRow = -1;
    ui->projectsTableView->clearSelection();
    ui->projectsTableView->setCurrentIndex(QModelIndex());
    selectProject(-1);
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
    std::unique_ptr<QMenu> menu;
    if (table->rect().contains(table->mapFromGlobal(globalPos))) {
        // The menu key in the table acts on the row the keys stand on, as a right click acts on the
        // row clicked: a row only made current by the focus is selected first.
        const QModelIndex current = table->currentIndex();
        if (event->reason() == QContextMenuEvent::Keyboard && current.isValid() &&
            !table->selectionModel()->isRowSelected(current.row()))
            table->selectRow(current.row());
        menu.reset(buildTableMenu());
    } else if (QTreeView* tree = ui->filterTreeView; tree->rect().contains(tree->mapFromGlobal(globalPos)))
        menu.reset(buildTreeMenu());
    if (menu)
        menu->exec(globalPos);
}

QMenu* MainWindow::buildTableMenu()
{
    return m_windowActions->buildTableMenu(FilterType(currentFilterType), [this] {
        m_filing->removeFromFilter(FilterType(currentFilterType), currentFilterId);
    });
}

QMenu* MainWindow::buildTreeMenu()
{
    return m_windowActions->buildTreeMenu(ui->addFilterButton->isEnabled(),
                                          ui->removeFilterButton->isEnabled());
}

void MainWindow::setCurrentFilter(FilterType type, qint64 id, const QString& title)
{
    currentFilterType = int(type);
    currentFilterId = id;
    currentFilterTitle = title;
}

// ---------------------------------------------------------------------------------------------
// Window state and search

void MainWindow::restoreState()
{
    qCDebug(lcUi) << "Restoring window state...";
    m_searchBox->restoreTerm();
    if (const std::optional<QByteArray> geometry = Settings::windowGeometry())
        restoreGeometry(*geometry);
    // The designed size and a size saved on a larger screen may not fit this one.
    WindowGeometry::fitToScreen(*this);
    if (const std::optional<QBitArray> bits = Settings::filterFoldersExpanded()) {
        QAbstractItemModel* tree = ui->filterTreeView->model();
        for (int i = 0; tree && i < bits->size(); ++i)
            ui->filterTreeView->setExpanded(tree->index(i, 0), bits->testBit(i));
    }

    const bool hideCompleted = Settings::hideCompleted();
    const bool hideIgnored = Settings::hideIgnored();
    queryBuilder->hideCompletedTracks(hideCompleted);
    m_windowActions->hideCompletedAction->setChecked(hideCompleted);
    queryBuilder->hideIgnoredTracks(hideIgnored);
    m_windowActions->hideIgnoredAction->setChecked(hideIgnored);

    const auto order = Qt::SortOrder(Settings::lastSortOrder());
    const int index = Settings::lastSortOrderIndex();
    ui->projectsTableView->sortByColumn(index, order);
    projectsHeaderSortChanged(index, order);

    m_panes->restore();
}

void MainWindow::storeState()
{
    m_searchBox->storeTerm();
    Settings::setWindowGeometry(saveGeometry());
    m_panes->store();
    QBitArray bits(filterFolderCount);
    if (QAbstractItemModel* tree = ui->filterTreeView->model()) {
        for (int i = 0; i < filterFolderCount; ++i)
            bits.setBit(i, ui->filterTreeView->isExpanded(tree->index(i, 0)));
    }
    Settings::setFilterFoldersExpanded(bits);
}

QString MainWindow::rememberedSearchTerm() const
{
    return m_searchBox->lastSearchTerm();
}

void MainWindow::reloadForSearch()
{
    try {
        selectedRow = ui->projectsTableView->currentIndex().row();
        projectsModel->reloadForSearch();
    } catch (...) {
        logCaughtException(lcUi(), "Search failed.");
    }
}

void MainWindow::focusOnSearch()
{
    try {
        m_searchBox->clear();
        reloadProjects();
        ui->searchEdit->setFocus(Qt::ShortcutFocusReason);
    } catch (...) {
        logCaughtException(lcUi(), "Focusing on search failed.");
    }
}

void MainWindow::clearSearchAndFilter()
{
    m_searchBox->clear();
    queryBuilder->clearFilter();
    reloadProjects();
    ui->filterTreeView->clearSelection();
}

void MainWindow::hideCompletedProjects(bool hide)
{
    try {
        Settings::setHideCompleted(hide);
        queryBuilder->hideCompletedTracks(hide);
        reloadProjects();
    } catch (...) {
        logCaughtException(lcUi(), "Hiding completed projects failed.");
    }
}

void MainWindow::hideIgnoredProjects(bool hide)
{
    try {
        Settings::setHideIgnored(hide);
        queryBuilder->hideIgnoredTracks(hide);
        reloadProjects();
    } catch (...) {
        logCaughtException(lcUi(), "Hiding ignored projects failed.");
    }
}

// ---------------------------------------------------------------------------------------------
// The selected project

void MainWindow::enableProjectActions(bool enable)
{
    m_windowActions->setProjectActionsEnabled(enable);
    ui->openProjectButton->setEnabled(enable);
}

// The pane clears its editors without saving; before it exists there is nothing to show.
void MainWindow::enableProjectsPane(bool enable)
{
    if (!enable)
        setEditsConnected(false);
    if (m_detailsPane)
        m_detailsPane->enableProjectsPane(enable);
}

// The pane's editors stay connected; this lets their changes save or holds them back.
void MainWindow::setEditsConnected(bool connected)
{
    if (m_detailsPane)
        m_detailsPane->setEditsConnected(connected);
}

void MainWindow::projectsTableSelectionChanged(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const qint64 projectId = projectsModel->projectIDForRow(index.row());
    // A press on the row already shown or loading (the first half of a double click) keeps it.
    if (m_detailsController && projectId > 0 && m_detailsController->selectedProjectId() == projectId) {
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
    setEditsConnected(false);
    if (m_detailsController)
        m_detailsController->selectProject(projectId);
    if (projectId < 1)
        enableProjectsPane(false);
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
    if (m_detailsController && selectedProjectId > 0)
        m_detailsController->refresh();
}

// ---------------------------------------------------------------------------------------------
// The filter sidebar and sorting: the sidebar classes do the work, the window wires them.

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
    m_sidebar = new SidebarController(folderTreeModel, queryBuilder, this);
    connect(m_sidebar, &SidebarController::searchTextRequested, ui->searchEdit, &QLineEdit::setText);
    m_filing = new FilingController(
        folderTreeModel, m_dialogs, [this] { return selectedProjectId; }, this);
    connect(m_filing, &FilingController::filingChanged, this, &MainWindow::reloadProjects);
    m_filing->attach(FilterType::COLLECTIONS, m_windowActions->collectionActionGroup,
                     m_windowActions->collectionMenu);
    m_filing->attach(FilterType::GENRES, m_windowActions->genreActionGroup, m_windowActions->genreMenu);
    m_filing->attach(FilterType::TAGS, m_windowActions->tagActionGroup, m_windowActions->tagMenu);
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
    if (filterTypeIsStatus(type)) {
        // Not from here: the buttons are off, and say where labels are changed.
        ui->addFilterButton->setToolTip(tr("Status labels are added in Preferences, on the Status page"));
        ui->removeFilterButton->setToolTip(
            tr("Status labels are removed in Preferences, on the Status page"));
        return;
    }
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
        m_sidebar->setLastSearchTerm(m_searchBox->lastSearchTerm());
        const bool modifiable = m_sidebar->activate(index);
        setCurrentFilter(m_sidebar->currentFilterType(), m_sidebar->currentFilterId(),
                         m_sidebar->currentFilterTitle());
        reloadProjects();
        ui->addFilterButton->setEnabled(modifiable);
        // A folder is added to, but only its entries are removed.
        ui->removeFilterButton->setEnabled(modifiable && index.parent().isValid());
        describeFilterButtons(index);
    } catch (...) {
        logCaughtException(lcUi(), "Activating filter failed.");
    }
}

void MainWindow::filterTreeViewPressed(const QModelIndex& index)
{
    try {
        QTreeView* tree = ui->filterTreeView;
        tree->setExpanded(index, !tree->isExpanded(index));
        emit tree->activated(index);
    } catch (...) {
        logCaughtException(lcUi(), "Filter selection failed.");
    }
}

// Adds to the folder of the current entry; a saved search is named after the search field's text.
void MainWindow::addFilterToSelected()
{
    try {
        const FilterType type = SidebarController::addTypeFor(ui->filterTreeView->currentIndex());
        m_dialogs->addFilter(type, type == FilterType::SAVED_SEARCH ? ui->searchEdit->text() : QString());
        folderTreeModel->reload();
    } catch (...) {
        logCaughtException(lcUi(), "Adding filter to selected failed");
    }
}

void MainWindow::removeFilter()
{
    try {
        const QModelIndex current = ui->filterTreeView->currentIndex();
        if (!current.isValid() || !current.parent().isValid())
            return;
        const SidebarController::RemovalTarget target = m_sidebar->removalTargetFor(current);
        if (!target.valid)
            return;
        // Cancelled, the sidebar and the table stay as they were.
        if (m_dialogs->removeFilter(target.type, target.id, target.name) != 1)
            return;
        folderTreeModel->reload();
        const QModelIndex all = folderTreeModel->index(int(FilterType::ALL), 0);
        ui->filterTreeView->setCurrentIndex(all);
        filterTreeViewActivated(all);
        reloadProjects();
        clearSearchAndFilter();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Could not remove filter"));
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
        logCaughtException(lcUi(), "Projects sorting failed.");
    }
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

} // namespace Vorn
