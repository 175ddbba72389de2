/*
 * The ORVELLE_ macros rest on these checks. Thread identity is tested against Qt's application
 * object and global pool. A broken rule builds a message and passes it to a replaceable handler,
 * or to qFatal when none is set.
 */
#include "core/threadcheck.h"

#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace Vorn {

namespace {

std::mutex handlerMutex;
ThreadCheck::FailureHandler& failureHandler()
{
    // Left alive at exit: a worker may still check a rule while statics are destroyed.
    static auto* const handler = new ThreadCheck::FailureHandler;
    return *handler;
}

} // namespace

bool ThreadCheck::isGuiThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

bool ThreadCheck::isGlobalPoolThread()
{
    // contains() is true only for threads owned by the global pool, so any other thread reads
    // false.
    return QThreadPool::globalInstance()->contains(QThread::currentThread());
}

void ThreadCheck::fail(const char* rule, const char* function, const char* file, int line)
{
    const QString message = QStringLiteral("Thread rule broken: %1 expected, in %2 (%3:%4)")
                                .arg(QString::fromUtf8(rule), QString::fromUtf8(function),
                                     QString::fromUtf8(file), QString::number(line));
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call setFailureHandler or fail without deadlocking on handlerMutex.
    FailureHandler handler;
    {
        std::scoped_lock lock(handlerMutex);
        handler = failureHandler();
    }
    if (handler) {
        handler(message);
        return;
    }
    // With no handler set the message is fatal, and qFatal does not return.
    qFatal("%s", qPrintable(message));
}

ThreadCheck::FailureHandler ThreadCheck::setFailureHandler(FailureHandler handler)
{
    std::scoped_lock lock(handlerMutex);
    // std::exchange installs the new handler and hands back the previous one, so a caller can
    // restore it later.
    return std::exchange(failureHandler(), std::move(handler));
}

} // namespace Vorn
