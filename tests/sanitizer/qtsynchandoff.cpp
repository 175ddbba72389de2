// Linked into every program of the thread sanitizer's build, and only there, beside
// postedeventhandoff.cpp.
//
// More hand-offs that Qt makes under locks or reference counts of its own, out of the
// sanitizer's sight since Qt is not built with it. Each wrapper tells the sanitizer the order that
// Qt itself guarantees, then calls Qt's function; none hides an access:
// - QThreadPool::start with a function: the starting thread releases, the pool thread acquires
//   before the function runs (Qt GUI's own parts of image work run on the starting thread);
// - QSemaphore: release() releases, a successful acquire acquires, as a semaphore orders.

#include <dlfcn.h>

#include <cstring>
#include <functional>

#include <QSemaphore>
#include <QThreadPool>

#include "nextfunction.h"

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

namespace {

using Start = void (*)(QThreadPool*, std::function<void()>, int);
NextFunction<Start> nextStart("_ZN11QThreadPool5startESt8functionIFvvEEi");
using Release = void (*)(QSemaphore*, int);
NextFunction<Release> nextRelease("_ZN10QSemaphore7releaseEi");
using Acquire = void (*)(QSemaphore*, int);
NextFunction<Acquire> nextAcquire("_ZN10QSemaphore7acquireEi");
using TryAcquire = bool (*)(QSemaphore*, int);
NextFunction<TryAcquire> nextTryAcquire("_ZN10QSemaphore10tryAcquireEi");
using TryAcquireFor = bool (*)(QSemaphore*, int, int);
NextFunction<TryAcquireFor> nextTryAcquireFor("_ZN10QSemaphore10tryAcquireEii");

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
    // Qt GUI splits the conversion of a large image into parts for its own pool and waits for
    // them: run them here, on the thread that waits, so that Qt's image data and the pool's own
    // bookkeeping stay on one thread. No code of ours runs in them.
    if (calledFromQtGui(__builtin_return_address(0))) {
        functionToRun();
        return;
    }
    std::function<void()> job = PoolJob{std::move(functionToRun)};
    __tsan_release(job.target<PoolJob>());
    nextStart.get()(this, std::move(job), priority);
}

void QSemaphore::release(int n)
{
    __tsan_release(this);
    nextRelease.get()(this, n);
}

void QSemaphore::acquire(int n)
{
    nextAcquire.get()(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    const bool acquired = nextTryAcquire.get()(this, n);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    const bool acquired = nextTryAcquireFor.get()(this, n, timeout);
    if (acquired)
        __tsan_acquire(this);
    return acquired;
}
