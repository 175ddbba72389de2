// Linked into every program of the thread sanitizer's build, and only there, beside
// postedeventhandoff.cpp.
//
// More hand-offs that Qt makes under locks or reference counts of its own, out of the
// sanitizer's sight since Qt is not built with it. Each wrapper tells the sanitizer the order that
// Qt itself guarantees, then calls Qt's function; none hides an access:
// - QThreadPool::start with a function: the starting thread releases, the pool thread acquires
//   before the function runs (Qt GUI's own parts of image work run on the starting thread);
// - QSemaphore: release() releases, a successful acquire acquires, as a semaphore orders;
// - QObject's destructor: it drops the last reference to the object's guard (the data behind every
//   QPointer) inside Qt, after other threads dropped theirs in our code; taking and dropping one
//   reference here, in instrumented code, orders those drops before Qt frees it; the events still
//   posted to the object, which Qt destroys with it, are acquired as a delivery would.

#include <dlfcn.h>

#include <cstring>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThreadPool>

#include "postedeventhandoff.h"

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

namespace {

template <typename Function> Function nextFunction(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Destructor = void (*)(QObject*);

// Before Qt's destructor: any QPointer's release of the guard is acquired here.
void acquireGuardReleases(QObject* object)
{
    const QPointer<QObject> guard(object);
}

// The function Qt runs, and the key of its hand-off: the address of this object, which Qt moves
// with the std::function that holds it (stored on the heap) and never copies. The pool thread
// acquires on it before reading anything the starting thread wrote.
struct PoolJob
{
    std::function<void()> function;

    void operator()() const
    {
        __tsan_acquire(const_cast<PoolJob*>(this));
        function();
    }
};

// Whether the caller's code lies in Qt GUI.
bool calledFromQtGui(void* returnAddress)
{
    Dl_info info = {};
    return ::dladdr(returnAddress, &info) != 0 && info.dli_fname &&
           std::strstr(info.dli_fname, "libQt6Gui.so") != nullptr;
}

} // namespace

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const Start start = nextFunction<Start>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    // Qt GUI splits the conversion of a large image into parts for its own pool and waits for
    // them: run them here, on the thread that waits, so that Qt's image data and the pool's own
    // bookkeeping stay on one thread. No code of ours runs in them.
    if (calledFromQtGui(__builtin_return_address(0))) {
        functionToRun();
        return;
    }
    std::function<void()> job = PoolJob{std::move(functionToRun)};
    __tsan_release(job.target<PoolJob>());
    start(this, std::move(job), priority);
}

void QSemaphore::release(int n)
{
    using Release = void (*)(QSemaphore*, int);
    static const Release release = nextFunction<Release>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    release(this, n);
}

void QSemaphore::acquire(int n)
{
    using Acquire = void (*)(QSemaphore*, int);
    static const Acquire acquire = nextFunction<Acquire>("_ZN10QSemaphore7acquireEi");
    acquire(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    using TryAcquire = bool (*)(QSemaphore*, int);
    static const TryAcquire tryAcquire = nextFunction<TryAcquire>("_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = tryAcquire(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    using TryAcquire = bool (*)(QSemaphore*, int, int);
    static const TryAcquire tryAcquire = nextFunction<TryAcquire>("_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = tryAcquire(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

// QObject's destructor, as its subclasses and a QObject of its own call it. Defined under the
// library's symbol names: a C++ definition of the destructor would destroy its members twice.
extern "C" void orvelleObjectDestructorBase(QObject* object) __asm__("_ZN7QObjectD2Ev");
extern "C" void orvelleObjectDestructorComplete(QObject* object) __asm__("_ZN7QObjectD1Ev");

extern "C" void orvelleObjectDestructorBase(QObject* object)
{
    static const Destructor destroy = nextFunction<Destructor>("_ZN7QObjectD2Ev");
    acquireGuardReleases(object);
    acquirePostedEventsBeforeDestruction(object);
    destroy(object);
}

extern "C" void orvelleObjectDestructorComplete(QObject* object)
{
    static const Destructor destroy = nextFunction<Destructor>("_ZN7QObjectD1Ev");
    acquireGuardReleases(object);
    acquirePostedEventsBeforeDestruction(object);
    destroy(object);
}
