#include "updater.h"

#include <utility>

#include <QAction>

namespace Vorn {

Updater::Updater(QAction* menuAction, std::shared_ptr<UpdaterBackend> backend)
    : QObject(nullptr), delegate(std::move(backend)), m_action(menuAction)
{
    connect(m_action, &QAction::triggered, this, &Updater::checkForUpdates);
    if (!delegate || !delegate->isAvailable()) {
        // A menu entry that could never work is left out rather than greyed for good.
        m_action->setEnabled(false);
        m_action->setVisible(false);
        return;
    }
    connect(delegate.get(), &UpdaterBackend::canCheckForUpdatesChanged, this, [this](bool canCheck) {
        if (m_action)
            m_action->setEnabled(canCheck);
    });
    m_action->setEnabled(delegate->canCheckForUpdates());
}

Updater::~Updater() = default;

void Updater::checkForUpdates()
{
    if (delegate)
        delegate->checkForUpdates();
}

} // namespace Vorn
