#pragma once

#include <QAbstractListModel>
#include <QList>

#include "projects/recoverableproject.h"

namespace Vorn {

// The damaged packages a search found, one checkable row each (its path), in the order found. A
// repaired row reads "<path> (Recovered)" and can be neither checked nor selected again.
// Qt::UserRole holds the row's index into projects() as a 64-bit integer. GUI thread only.
class RecoverableProjectsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit RecoverableProjectsModel(QObject* parent = nullptr);

    // Replaces every row; each new row starts checked.
    void setProjects(const QList<RecoverableProject>& projects);
    void clear();

    const QList<RecoverableProject>& projects() const { return m_projects; }
    bool isChecked(int row) const;
    bool isRecovered(int row) const;
    int checkedCount() const;
    // Rows not yet repaired, checked or not.
    int unrecoveredCount() const;
    void markRecovered(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct RowState
    {
        bool checked = true;
        bool recovered = false;
    };

    bool isRow(int row) const { return row >= 0 && row < m_rows.size(); }

    QList<RecoverableProject> m_projects;
    QList<RowState> m_rows;
};

} // namespace Vorn
