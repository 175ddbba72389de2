#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "database/statuslabel.h"

namespace Vorn {

// Loads the labels of one status kind for the preferences' Status page. GUI thread; the SELECT runs
// on the task queue and its callbacks hold this object weakly. Only the newest load reports.
class StatusLabelList : public QObject
{
    Q_OBJECT

public:
    struct Label
    {
        QString name;
        long long id = 0;
    };

    explicit StatusLabelList(QObject* parent = nullptr);

    // Queues the load of the kind's labels at the back of the queue.
    void load(StatusLabel status);

    QList<Label> labels() const { return m_labels; }

signals:
    void loadStarted();
    void loaded(const QList<Vorn::StatusLabelList::Label>& labels);
    void loadFailed();

private:
    QList<Label> m_labels;
    quint64 m_loadGeneration = 0;
};

} // namespace Vorn
