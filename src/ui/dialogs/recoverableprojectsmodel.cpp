/*
 * Keeps the found packages in m_projects and, at the same index, their row state (checked,
 * recovered) in m_rows. Both are replaced together inside one model reset, so their sizes always
 * match. Views toggle checks through setData, while the controller reads the counts and marks rows
 * repaired with markRecovered.
 */
#include "recoverableprojectsmodel.h"

#include <algorithm>

namespace Vorn {

RecoverableProjectsModel::RecoverableProjectsModel(QObject* parent) : QAbstractListModel(parent)
{}

void RecoverableProjectsModel::setProjects(const QList<RecoverableProject>& projects)
{
    beginResetModel();
    m_projects = projects;
    // Sized to the new list, each element holding RowState's defaults.
    m_rows = QList<RowState>(projects.size());
    endResetModel();
}

void RecoverableProjectsModel::clear()
{
    setProjects({});
}

bool RecoverableProjectsModel::isChecked(int row) const
{
    return isRow(row) && m_rows.at(row).checked;
}

bool RecoverableProjectsModel::isRecovered(int row) const
{
    return isRow(row) && m_rows.at(row).recovered;
}

int RecoverableProjectsModel::checkedCount() const
{
    return static_cast<int>(
        std::count_if(m_rows.cbegin(), m_rows.cend(), [](const RowState& state) { return state.checked; }));
}

int RecoverableProjectsModel::unrecoveredCount() const
{
    return static_cast<int>(
        std::count_if(m_rows.cbegin(), m_rows.cend(), [](const RowState& row) { return !row.recovered; }));
}

void RecoverableProjectsModel::markRecovered(int row)
{
    if (!isRow(row))
        return;
    // Unchecked as well as recovered, so checkedCount drops and a later Recover run skips the row.
    m_rows[row] = RowState{false, true};
    const QModelIndex changed = index(row);
    // No roles are given, so views refetch the display text with its " (Recovered)" suffix too.
    emit dataChanged(changed, changed);
}

int RecoverableProjectsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RecoverableProjectsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole: {
        const QString path = m_projects.at(row).getPath();
        return m_rows.at(row).recovered ? tr("%1 (Recovered)").arg(path) : path;
    }
    case Qt::CheckStateRole:
        return m_rows.at(row).checked ? Qt::Checked : Qt::Unchecked;
    case Qt::UserRole:
        // Equals the row itself, since both lists share their indexing.
        return QVariant::fromValue<qint64>(row);
    default:
        return {};
    }
}

bool RecoverableProjectsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole ||
        !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    RowState& state = m_rows[index.row()];
    // A repaired row keeps its state and the edit is refused.
    if (state.recovered)
        return false;
    // Anything but Qt::Checked, Qt::PartiallyChecked included, unchecks the row.
    state.checked = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags RecoverableProjectsModel::flags(const QModelIndex& index) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (!m_rows.at(index.row()).recovered)
        flags |= Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return flags;
}

} // namespace Vorn
