#pragma once

#include <memory>

#include <QList>
#include <QMutex>
#include <QStringList>

#include "core/alertpresenter.h"

namespace OrvelleTest {

// Records the alerts the error handler would show, in the order shown, instead of opening a box.
// Readable from any thread; wait on it with QTRY_COMPARE(sink->titles(), ...).
class AlertSink : public Vorn::AlertPresenter
{
public:
    // Installs a fresh sink as the error handler's presenter (GUI thread) and returns it.
    static std::shared_ptr<AlertSink> install();

    void present(const Vorn::ErrorHandler::ErrorDetails& report) override;

    QList<Vorn::ErrorHandler::ErrorDetails> alerts() const;
    QStringList titles() const;
    int count() const;
    // False once an alert was presented on a thread other than the application's.
    bool allOnGuiThread() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<Vorn::ErrorHandler::ErrorDetails> m_alerts;
    bool m_allOnGuiThread = true;
};

} // namespace OrvelleTest
