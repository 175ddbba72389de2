/*
 * Connects the filing menus to ProjectFiling and to the dialog launcher. A triggered menu action
 * goes to FilingMenus together with the project selected at that moment. A "New..." request opens
 * the add dialog and files the project into the new entry, and each layout change of the sidebar
 * model rebuilds the menus. Failures of filing or creating raise an alert titled by menu type,
 * while failures of a rebuild or of taking a project out are only logged. The controller owns its
 * ProjectFiling, whose associated and disassociated signals become filingChanged().
 */
#include "filingcontroller.h"

#include <utility>

#include <QActionGroup>

#include "core/logcaught.h"
#include "ui/mainwindow/dialoglauncher.h"
#include "ui/mainwindow/filingmenus.h"
#include "ui/mainwindow/foldertreeitemmodel.h"
#include "ui/mainwindow/projectfiling.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

// The alert titles of a menu's failures: filing from it, and making a new entry from its "New...".
struct FailureTitles
{
    const char* filing;
    const char* creating;
};

// The titles are untranslated source texts, translated by tr() when the alert is raised; any type
// other than collections and genres gets the tag titles.
FailureTitles failureTitles(FilterType type)
{
    if (type == FilterType::COLLECTIONS)
        return {QT_TRANSLATE_NOOP("FilingController", "Could not add to collection"),
                QT_TRANSLATE_NOOP("FilingController", "Could not create collection")};
    if (type == FilterType::GENRES)
        return {QT_TRANSLATE_NOOP("FilingController", "Could not set genre"),
                QT_TRANSLATE_NOOP("FilingController", "Could not create genre")};
    return {QT_TRANSLATE_NOOP("FilingController", "Could not add tag"),
            QT_TRANSLATE_NOOP("FilingController", "Could not create tag")};
}

} // namespace

FilingController::FilingController(FolderTreeItemModel* model, DialogLauncher* dialogs,
                                   SelectedProject selectedProject, QObject* parent)
    : QObject(parent), m_model(model), m_dialogs(dialogs), m_selectedProject(std::move(selectedProject)),
      m_filing(new ProjectFiling(this))
{
    // Before the menus' own handlers: the reload is queued ahead of what they do.
    connect(m_filing, &ProjectFiling::associated, this, &FilingController::filingChanged);
    connect(m_filing, &ProjectFiling::disassociated, this, &FilingController::filingChanged);
    m_menus = new FilingMenus(model, m_filing, this);
    connect(m_menus, &FilingMenus::newFilterRequested, this, &FilingController::newFilterAndAssociate);
    // Caught here, since the rebuild runs inside the model's layoutChanged() emission and an
    // exception would otherwise leave through the model.
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
        try {
            m_menus->rebuild();
        } catch (...) {
            logCaughtException(lcUi(), "Filter actions refresh failed.");
        }
    });
}

void FilingController::attach(FilterType type, QActionGroup* group, QMenu* menu)
{
    m_menus->attach(type, group, menu);
    // The group's triggered(QAction*) carries no type, so each attached group binds its own type
    // into the lambda.
    connect(group, &QActionGroup::triggered, this,
            [this, type](QAction* action) { actionTriggered(type, action); });
}

void FilingController::removeFromFilter(FilterType type, qint64 filterId)
{
    try {
        // The selected project is asked for at call time, not at connect time, so it is the one
        // selected when the removal runs.
        m_filing->disassociate(type, filterId, m_selectedProject());
    } catch (...) {
        logCaughtException(lcUi(), "Disassociating project with filter failed.");
    }
}

void FilingController::actionTriggered(FilterType type, QAction* action)
{
    try {
        m_menus->actionTriggered(type, action, m_selectedProject());
    } catch (...) {
        reportCaughtException(lcUi(), tr(failureTitles(type).filing));
    }
}

void FilingController::newFilterAndAssociate(FilterType type)
{
    try {
        // The callback's own failure is caught and logged inside it, so an associate error does
        // not propagate into addFilter() while the dialog is still open.
        m_dialogs->addFilter(type, QString(), [this, type](qint64 key) {
            try {
                m_filing->associate(type, key, m_selectedProject());
            } catch (...) {
                logCaughtException(lcUi(), "Associating project with filter failed");
            }
        });
        // Reached after the dialog returns, also when it was cancelled; the reload shows the new
        // entry in the sidebar and, through layoutChanged(), in the menus.
        m_model->reload();
    } catch (...) {
        reportCaughtException(lcUi(), tr(failureTitles(type).creating));
    }
}

} // namespace Vorn
