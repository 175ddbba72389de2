/*
 * Counts wasStopped emissions by incrementing an atomic directly on the emitting thread; the
 * destructor disconnects so the lambda never runs on a destroyed counter.
 */
#include "stopcounter.h"

#include <QObject>

#include "database/taskmanager.h"

namespace OrvelleTest {

StopCounter::StopCounter()
{
    Vorn::TaskManager& manager = Vorn::TaskManager::instance();
    m_connection = QObject::connect(
        &manager, &Vorn::TaskManager::wasStopped, &manager, [this] { ++m_count; }, Qt::DirectConnection);
}

StopCounter::~StopCounter()
{
    QObject::disconnect(m_connection);
}

} // namespace OrvelleTest
