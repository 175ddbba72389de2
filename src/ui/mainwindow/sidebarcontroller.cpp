#include "sidebarcontroller.h"

#include <QCoreApplication>
#include <QDebug>

#include "database/querybuilder.h"
#include "database/sqltext.h"
#include "ui/mainwindow/foldertreeitemmodel.h"

namespace {

QString translate(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

QString allProjects()
{
    return translate("All Projects");
}

} // namespace

SidebarController::SidebarController(FolderTreeItemModel* model, Vorn::QueryBuilder* builder, QObject* parent)
    : QObject(parent), m_model(model), m_builder(builder), m_title(allProjects())
{}

bool SidebarController::activate(const QModelIndex& index)
{
    if (!index.isValid())
        return false;
    bool modifiable = false;
    if (!index.parent().isValid()) {
        activateFolder(index.row());
        modifiable = filterTypeIsModifyable(static_cast<FilterType>(index.row()));
    } else {
        activateEntry(index);
        modifiable = filterTypeIsModifyable(m_type);
    }
    emit activated(modifiable);
    return modifiable;
}

void SidebarController::activateFolder(int row)
{
    if (row == static_cast<int>(FilterType::ALL)) {
        emit searchTextRequested(QString());
        m_builder->clearSearch();
        m_builder->clearFilter();
        m_title = allProjects();
        m_type = FilterType::ALL;
    } else if (row == static_cast<int>(FilterType::LAST_SEARCH)) {
        emit searchTextRequested(m_lastSearchTerm);
        m_builder->clearFilter();
        m_builder->search(Vorn::escape(m_lastSearchTerm));
        m_title = allProjects();
        m_type = FilterType::LAST_SEARCH;
    }
}

void SidebarController::activateEntry(const QModelIndex& index)
{
    if (index.model() != m_model) {
        m_type = static_cast<FilterType>(-1);
        return;
    }
    const QString name = m_model->data(index, Qt::DisplayRole).toString();
    const auto type = static_cast<FilterType>(index.parent().row());
    m_type = type;
    if (type == FilterType::SAVED_SEARCH) {
        emit searchTextRequested(name);
        m_builder->clearFilter();
        m_builder->search(Vorn::escape(name));
        m_title = allProjects();
        m_id = m_model->getSavedSearchID(index);
        return;
    }
    filterByEntry(type, index, name);
}

void SidebarController::filterByEntry(FilterType type, const QModelIndex& index, const QString& name)
{
    if (static_cast<int>(type) < static_cast<int>(FilterType::COLLECTIONS) ||
        static_cast<int>(type) > static_cast<int>(FilterType::MIX_MASTER_STATUS))
        return;
    emit searchTextRequested(QString());
    m_builder->clearSearch();
    const char* title = nullptr;
    switch (type) {
    case FilterType::COLLECTIONS:
        m_id = m_model->getCollectionID(index);
        m_builder->setCollectionID(m_id);
        title = QT_TRANSLATE_NOOP("MainWindow", "Collection '%1'");
        break;
    case FilterType::GENRES:
        m_id = m_model->getGenreID(index);
        m_builder->setGenreID(m_id);
        title = QT_TRANSLATE_NOOP("MainWindow", "Genre '%1'");
        break;
    case FilterType::TAGS:
        m_id = m_model->getTagID(index);
        m_builder->setTagID(m_id);
        title = QT_TRANSLATE_NOOP("MainWindow", "Tag '%1'");
        break;
    case FilterType::ARRANGEMENT_STATUS:
        m_builder->setArrangementStatusID(m_model->getArrangementStatusID(index));
        title = QT_TRANSLATE_NOOP("MainWindow", "Arrangement Status '%1'");
        break;
    case FilterType::LYRICS_STATUS:
        m_builder->setLyricsStatusID(m_model->getLyricsStatusID(index));
        title = QT_TRANSLATE_NOOP("MainWindow", "Lyrics Status '%1'");
        break;
    case FilterType::RECORDING_STATUS:
        m_builder->setRecordingStatusID(m_model->getRecordingStatusID(index));
        title = QT_TRANSLATE_NOOP("MainWindow", "Recording Status '%1'");
        break;
    default:
        m_builder->setMixMasterStatusID(m_model->getMixMasterStatusID(index));
        title = QT_TRANSLATE_NOOP("MainWindow", "Mix/Master Status '%1'");
        break;
    }
    m_title = translate(title).arg(name);
}

FilterType SidebarController::addTypeFor(const QModelIndex& current)
{
    if (!current.isValid())
        return static_cast<FilterType>(-1);
    return static_cast<FilterType>(current.parent().isValid() ? current.parent().row() : current.row());
}

SidebarController::RemovalTarget SidebarController::removalTargetFor(const QModelIndex& current) const
{
    RemovalTarget target;
    if (!current.isValid() || !current.parent().isValid())
        return target;
    target.type = current.model() == m_model ? static_cast<FilterType>(current.parent().row())
                                             : static_cast<FilterType>(-1);
    target.name = current.data(Qt::DisplayRole).toString();
    target.id = current.model() == m_model ? m_model->entryID(current) : -1;
    if (target.id < 0) {
        qWarning() << "Cannot remove filter. Could not find primary key...";
        return target;
    }
    target.valid = true;
    return target;
}
