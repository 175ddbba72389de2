#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <QString>
#include <QtGlobal>

#include "core/exception.h"

namespace Vorn {

class AlertPresenter;

// Process-wide queue of error reports. Any thread may report; a worker thread of its own hands each
// report to the GUI thread, where the installed presenter shows them one at a time in report order.
class ErrorHandler
{
public:
    struct ErrorDetails
    {
        QString title;
        QString details;
        QtMsgType type = QtCriticalMsg;
    };

    static ErrorHandler& instance();

    // Any thread. Returns at once; the alert is shown later on the GUI thread.
    template <typename ExceptionType>
    void showError(const QString& title, const ExceptionType& exception, QtMsgType type)
    {
        enqueue(ErrorDetails{title, describe(exception), type});
    }

    // GUI thread. Without a presenter reports are only logged.
    void setPresenter(std::shared_ptr<AlertPresenter> presenter);

    // Hands every queued report to the GUI thread and joins the worker. Later reports are only
    // logged. Idempotent; called at aboutToQuit, when the application object goes and at exit.
    void shutdown();

    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;

private:
    ErrorHandler();
    ~ErrorHandler();

    void enqueue(ErrorDetails report);
    void run();
    void handOver(const ErrorDetails& report);
    void deliver(const ErrorDetails& report);
    void presentPending();
    static void logReport(const ErrorDetails& report);

    std::deque<ErrorDetails> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::mutex m_shutdownMutex;

    // GUI thread only.
    std::deque<ErrorDetails> m_pending;
    bool m_presenting = false;
    std::shared_ptr<AlertPresenter> m_presenter;
};

bool operator==(const ErrorHandler::ErrorDetails& a, const ErrorHandler::ErrorDetails& b);

// Any thread: report a failure to the user through ErrorHandler at a fixed severity.
void showCriticalError(const QString& title, const std::exception& exception);
void showCriticalError(const QString& title, const Exception& exception);
void showCriticalError(const QString& title, const DbException& exception);
void showCriticalError(const QString& title, const IOException& exception);

void showWarningError(const QString& title, const std::exception& exception);
void showWarningError(const QString& title, const Exception& exception);
void showWarningError(const QString& title, const DbException& exception);
void showWarningError(const QString& title, const IOException& exception);

// Only picks the critical style: the program goes on running.
void showFatalError(const QString& title, const DbException& exception);

} // namespace Vorn
