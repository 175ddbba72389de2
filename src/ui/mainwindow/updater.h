#pragma once

#include <memory>

#include <QObject>
#include <QPointer>

#include "platform/updaterbackend.h"

class QAction;

namespace Vorn {

// Connects the "Check for Updates..." action to the update service and keeps the action enabled
// only while the service says a check is possible. Without an update service (Linux, where the
// package manager updates the program) the action is hidden.
class Updater : public QObject
{
    Q_OBJECT

public:
    explicit Updater(QAction* menuAction,
                     std::shared_ptr<UpdaterBackend> backend = UpdaterBackend::createDefault());
    ~Updater() override;

private slots:
    void checkForUpdates();

private:
    std::shared_ptr<UpdaterBackend> delegate;
    QPointer<QAction> m_action;
};

} // namespace Vorn
