#include "errorhandler.h"

#include <utility>

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>

#include "core/alertpresenter.h"
#include "core/corelogging.h"
#include "core/log.h"

namespace Vorn {

namespace {

// Runs inside ~QCoreApplication: no worker may post to the application object after it is gone.
void shutdownWhenApplicationGoes()
{
    ErrorHandler::instance().shutdown();
}

// Clears a flag when the scope ends, also when a presenter throws.
class FlagReset
{
public:
    explicit FlagReset(bool& flag) : m_flag(flag) {}
    ~FlagReset() { m_flag = false; }
    FlagReset(const FlagReset&) = delete;
    FlagReset& operator=(const FlagReset&) = delete;

private:
    bool& m_flag;
};

} // namespace

ErrorHandler& ErrorHandler::instance()
{
    static ErrorHandler handler;
    return handler;
}

ErrorHandler::ErrorHandler()
{
    // The log must outlive the handler: the worker may still log reports while the handler ends.
    Logging::Log::instance();
    m_running = true;
    m_worker = std::thread(&ErrorHandler::run, this);
    qAddPostRoutine(&shutdownWhenApplicationGoes);
}

ErrorHandler::~ErrorHandler()
{
    shutdown();
}

void ErrorHandler::setPresenter(std::shared_ptr<AlertPresenter> presenter)
{
    m_presenter = std::move(presenter);
}

void ErrorHandler::shutdown()
{
    std::scoped_lock shutdownLock(m_shutdownMutex);
    {
        std::scoped_lock lock(m_mutex);
        m_running = false;
    }
    m_wakeUp.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

// Any thread.
void ErrorHandler::enqueue(ErrorDetails report)
{
    {
        std::scoped_lock lock(m_mutex);
        if (m_running) {
            m_queue.push_back(std::move(report));
            m_wakeUp.notify_one();
            return;
        }
    }
    logReport(report);
}

// Worker thread. Hands over what is still queued before it ends, so no report is dropped.
void ErrorHandler::run()
{
    for (;;) {
        ErrorDetails report;
        {
            std::unique_lock lock(m_mutex);
            m_wakeUp.wait(lock, [this] { return !m_queue.empty() || !m_running; });
            if (m_queue.empty())
                return;
            report = std::move(m_queue.front());
            m_queue.pop_front();
        }
        handOver(report);
    }
}

// Worker thread. Does not wait for the alert to be shown or closed.
void ErrorHandler::handOver(const ErrorDetails& report)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        logReport(report);
        return;
    }
    QMetaObject::invokeMethod(
        application, [this, report] { deliver(report); }, Qt::QueuedConnection);
}

void ErrorHandler::deliver(const ErrorDetails& report)
{
    m_pending.push_back(report);
    presentPending();
}

// A presenter may spin a nested event loop; reports delivered meanwhile only join m_pending and are
// shown after the current alert closes, so alerts never stack and keep their order.
void ErrorHandler::presentPending()
{
    if (m_presenting)
        return;
    m_presenting = true;
    FlagReset reset(m_presenting);
    while (!m_pending.empty()) {
        const ErrorDetails report = std::move(m_pending.front());
        m_pending.pop_front();
        const std::shared_ptr<AlertPresenter> presenter = m_presenter;
        if (!presenter) {
            logReport(report);
            continue;
        }
        try {
            presenter->present(report);
        } catch (const std::exception& exception) {
            qCCritical(lcAlerts).noquote() << "Could not show an alert:" << exception.what();
        } catch (...) {
            qCCritical(lcAlerts) << "Could not show an alert!";
        }
    }
}

void ErrorHandler::logReport(const ErrorDetails& report)
{
    // Never qFatal: a fatal report only picks the alert's style.
    if (report.type == QtWarningMsg)
        qCWarning(lcAlerts).noquote() << "Alert:" << report.title << "-" << report.details;
    else
        qCCritical(lcAlerts).noquote() << "Alert:" << report.title << "-" << report.details;
}

bool operator==(const ErrorHandler::ErrorDetails& a, const ErrorHandler::ErrorDetails& b)
{
    return a.title == b.title && a.details == b.details && a.type == b.type;
}

void showCriticalError(const QString& title, const std::exception& exception)
{
    ErrorHandler::instance().showError(title, exception, QtCriticalMsg);
}

void showCriticalError(const QString& title, const Exception& exception)
{
    ErrorHandler::instance().showError(title, exception, QtCriticalMsg);
}

void showCriticalError(const QString& title, const DbException& exception)
{
    ErrorHandler::instance().showError(title, exception, QtCriticalMsg);
}

void showCriticalError(const QString& title, const IOException& exception)
{
    ErrorHandler::instance().showError(title, exception, QtCriticalMsg);
}

void showWarningError(const QString& title, const std::exception& exception)
{
    ErrorHandler::instance().showError(title, exception, QtWarningMsg);
}

void showWarningError(const QString& title, const Exception& exception)
{
    ErrorHandler::instance().showError(title, exception, QtWarningMsg);
}

void showWarningError(const QString& title, const DbException& exception)
{
    ErrorHandler::instance().showError(title, exception, QtWarningMsg);
}

void showWarningError(const QString& title, const IOException& exception)
{
    ErrorHandler::instance().showError(title, exception, QtWarningMsg);
}

void showFatalError(const QString& title, const DbException& exception)
{
    ErrorHandler::instance().showError(title, exception, QtFatalMsg);
}

} // namespace Vorn
