#pragma once

#include <QDialog>
#include <QEnableSharedFromThis>
#include <QSharedPointer>
#include <QString>

#include "ui/widgets/filtertype.h"

namespace Ui {
class RemoveFilter;
}

class QSqlQueryModel;

namespace Vorn {

class FilterRemoval;

// Confirms the removal of one sidebar entry or status label, lists the projects that refer to it,
// and on Remove clears those references and deletes the entry.
//
// Use:
//     auto dialog = RemoveFilter::create(FilterType::LYRICS_STATUS, labelId, labelName);
//     if (dialog->exec() == 1) ...   // 1: removed; 0: cancelled or refused
// exec() returns 0 at once for All, Last Search and a default status (id 0, which also alerts
// "Cannot delete default status!"). The work is FilterRemoval's.
class RemoveFilter : public QDialog, public QEnableSharedFromThis<RemoveFilter>
{
    Q_OBJECT

public:
    static QSharedPointer<RemoveFilter> create(FilterType type, long long id, QString name);

    RemoveFilter(FilterType type, long long filterId, QString filterName, QWidget* parent = nullptr);
    ~RemoveFilter() override;

    // Fills in the texts, refuses what cannot be removed and queues the list; create() calls it.
    void load();

    int exec() override;

    FilterRemoval* removal() const { return m_removal; }

private slots:
    void remove();
    void cancel();

private:
    void showAffectedProjects(int count);
    QString questionTemplate(int count) const;
    QString shownName() const;
    void showList(QSqlQueryModel* model);

    Ui::RemoveFilter* ui;
    FilterType filterType;
    long long id;
    bool removalRefused = false;
    QString typeName;
    QString name;
    FilterRemoval* m_removal;
};

} // namespace Vorn
