/*
 * Collects the error handler's alerts under one mutex, readable from any thread, and tracks
 * whether every alert since the last clear arrived on the application's thread.
 */
#include "alertsink.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

namespace OrvelleTest {

std::shared_ptr<AlertSink> AlertSink::install()
{
    auto sink = std::make_shared<AlertSink>();
    Vorn::ErrorHandler::instance().setPresenter(sink);
    return sink;
}

void AlertSink::present(const Vorn::ErrorHandler::ErrorDetails& report)
{
    // With no application object, the alert counts as off the GUI thread.
    const bool onGuiThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    QMutexLocker locker(&m_mutex);
    m_alerts.append(report);
    // Sticky: one alert off the GUI thread keeps this false until clear().
    m_allOnGuiThread = m_allOnGuiThread && onGuiThread;
}

QList<Vorn::ErrorHandler::ErrorDetails> AlertSink::alerts() const
{
    QMutexLocker locker(&m_mutex);
    // Returns a copy, so callers read it after the lock is released.
    return m_alerts;
}

QStringList AlertSink::titles() const
{
    QMutexLocker locker(&m_mutex);
    QStringList titles;
    for (const auto& alert : m_alerts)
        titles.append(alert.title);
    return titles;
}

int AlertSink::count() const
{
    QMutexLocker locker(&m_mutex);
    return m_alerts.size();
}

bool AlertSink::allOnGuiThread() const
{
    QMutexLocker locker(&m_mutex);
    return m_allOnGuiThread;
}

void AlertSink::clear()
{
    QMutexLocker locker(&m_mutex);
    m_alerts.clear();
    m_allOnGuiThread = true;
}

} // namespace OrvelleTest
