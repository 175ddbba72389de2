#pragma once

#include <functional>

#include <QString>
#include <QtGlobal>

namespace Vorn {

// The thread rules the comments state ("GUI thread", "worker thread", "`mutex` held"), checked in
// debug builds through the macros below. A broken rule is fatal (qFatal) unless a failure handler
// is set: tests set one to see the failure and go on. Release builds (QT_NO_DEBUG) compile the
// checks out: the condition is still compiled, never evaluated.
class ThreadCheck
{
public:
    using FailureHandler = std::function<void(const QString& message)>;

#ifdef QT_NO_DEBUG
    static constexpr bool enabled = false;
#else
    static constexpr bool enabled = true;
#endif

    // Any thread: whether this is the application object's thread; true without an application
    // object, which leaves no GUI thread to tell apart.
    static bool isGuiThread();
    // Any thread: whether this is a thread of Qt's global pool (QtConcurrent::run).
    static bool isGlobalPoolThread();
    // Any thread: reports the broken rule `rule` at `function` (`file`:`line`) to the handler.
    static void fail(const char* rule, const char* function, const char* file, int line);
    // Any thread: the handler of later failures (null: qFatal); returns the one it replaces.
    static FailureHandler setFailureHandler(FailureHandler handler);
};

} // namespace Vorn

#ifdef QT_NO_DEBUG
#define ORVELLE_CHECK_THREAD(condition, rule)                                                                \
    do {                                                                                                     \
        if constexpr (false)                                                                                 \
            static_cast<void>(condition);                                                                    \
    } while (false)
#else
#define ORVELLE_CHECK_THREAD(condition, rule)                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::Vorn::ThreadCheck::fail(rule, Q_FUNC_INFO, __FILE__, __LINE__);                                \
    } while (false)
#endif

// On the application object's thread.
#define ORVELLE_ASSERT_GUI_THREAD()                                                                          \
    ORVELLE_CHECK_THREAD(::Vorn::ThreadCheck::isGuiThread(), "on the GUI thread")
// On the thread a ThreadAffinity names.
#define ORVELLE_ASSERT_THREAD(affinity)                                                                      \
    ORVELLE_CHECK_THREAD((affinity).isCurrent(), "on the thread of " #affinity)
// A CheckedMutex held by this thread.
#define ORVELLE_ASSERT_HELD(mutex)                                                                           \
    ORVELLE_CHECK_THREAD((mutex).isHeldByCurrentThread(), #mutex " held by this thread")
