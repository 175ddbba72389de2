// Linked into every program of the thread sanitizer's build, and only there.
//
// A future's state (its results, its exception, its flags) is shared by the job that reports into
// it, by every QFuture copy and by the watchers; Qt guards it with a mutex and two reference counts
// of its own (one for the state, one for the results), out of the sanitizer's sight. Our code reaches
// it through the functions below, from Qt's templates; each tells the sanitizer the order Qt keeps
// for that one state, keyed on the address of its private part (the reports and what waits for
// them) or on a key of each count:
// - a report releases what the reporting thread did before it (the result it stored, the exception
//   it caught), and is a posting call (the watchers' call-out events);
// - a wait, a query of the exception, a watcher taking the future, and a query that Qt answers under
//   its lock and whose answer shows a report (a result ready, results counted) acquire after Qt
//   returns what the reports published. isFinished() reads Qt's flag with a relaxed load and no
//   lock, so it orders nothing, whatever it answers;
// - a copy of the results let go (the last one destroys them) and the destruction of a future
//   release and acquire on the key of their count, as a drop of Qt's count does: the drops are
//   ordered among themselves, never after a report.
// A race between two threads that both use the future without any of these in between is still
// reported.

#include <exception>
#include <utility>

#include <QException>
#include <QFutureInterfaceBase>
#include <QFutureWatcherBase>

#include "nextfunction.h"
#include "postingcall.h"
#include "qtregion.h"

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
}

namespace {

// The private part of a future, which Qt keeps in its only member: the key of its state.
struct FutureLayout
{
    void* table;
    void* state;
};
static_assert(sizeof(QFutureInterfaceBase) == sizeof(FutureLayout), "QFutureInterfaceBase is a pointer");

void* stateOf(const QFutureInterfaceBase* future)
{
    return reinterpret_cast<const FutureLayout*>(future)->state;
}

void publish(const QFutureInterfaceBase* future)
{
    if (void* const state = stateOf(future))
        __tsan_release(state);
}

void takePublished(const QFutureInterfaceBase* future)
{
    if (void* const state = stateOf(future))
        __tsan_acquire(state);
}

// Qt's two counts of a state: the copies of the state, the copies of its results.
enum class Count
{
    STATE = 1,
    RESULTS = 2,
};

// A drop of one of the state's counts comes after every earlier drop of that count, and of nothing
// else. Its key is an address inside the state's block apart from the state's own, which the
// reports release on; the sanitizer forgets both when the block is freed.
void dropReference(const QFutureInterfaceBase* future, Count count)
{
    if (char* const state = static_cast<char*>(stateOf(future))) {
        void* const key = state + static_cast<int>(count);
        __tsan_release(key);
        __tsan_acquire(key);
    }
}

using Report = void (*)(QFutureInterfaceBase*);
NextFunction<Report> nextReportStarted("_ZN20QFutureInterfaceBase13reportStartedEv");
NextFunction<Report> nextReportFinished("_ZN20QFutureInterfaceBase14reportFinishedEv");
NextFunction<Report> nextReportCanceled("_ZN20QFutureInterfaceBase14reportCanceledEv");
using ReportResults = void (*)(QFutureInterfaceBase*, int, int);
NextFunction<ReportResults> nextReportResultsReady("_ZN20QFutureInterfaceBase18reportResultsReadyEii");
using ReportException = void (*)(QFutureInterfaceBase*, std::exception_ptr);
NextFunction<ReportException>
    nextReportException("_ZN20QFutureInterfaceBase15reportExceptionENSt15__exception_ptr13exception_ptrE");
using ReportQException = void (*)(QFutureInterfaceBase*, const QException&);
NextFunction<ReportQException>
    nextReportQException("_ZN20QFutureInterfaceBase15reportExceptionERK10QException");
using Wait = void (*)(QFutureInterfaceBase*);
NextFunction<Wait> nextWaitForFinished("_ZN20QFutureInterfaceBase15waitForFinishedEv");
using WaitForResult = void (*)(QFutureInterfaceBase*, int);
NextFunction<WaitForResult> nextWaitForResult("_ZN20QFutureInterfaceBase13waitForResultEi");
using Query = bool (*)(const QFutureInterfaceBase*);
NextFunction<Query> nextDerefT("_ZNK20QFutureInterfaceBase6derefTEv");
using QueryAt = bool (*)(const QFutureInterfaceBase*, int);
NextFunction<QueryAt> nextIsResultReadyAt("_ZNK20QFutureInterfaceBase15isResultReadyAtEi");
using ResultCount = int (*)(const QFutureInterfaceBase*);
NextFunction<ResultCount> nextResultCount("_ZNK20QFutureInterfaceBase11resultCountEv");
using Exceptions = QtPrivate::ExceptionStore& (*)(QFutureInterfaceBase*);
NextFunction<Exceptions> nextExceptionStore("_ZN20QFutureInterfaceBase14exceptionStoreEv");
using Destructor = void (*)(QFutureInterfaceBase*);
NextFunction<Destructor> nextBaseDestructor("_ZN20QFutureInterfaceBaseD2Ev");
NextFunction<Destructor> nextCompleteDestructor("_ZN20QFutureInterfaceBaseD1Ev");
using WatcherCall = void (*)(QFutureWatcherBase*);
NextFunction<WatcherCall> nextConnectOutputInterface("_ZN18QFutureWatcherBase22connectOutputInterfaceEv");
NextFunction<WatcherCall> nextWatcherWaitForFinished("_ZN18QFutureWatcherBase15waitForFinishedEv");

// Waiting thread: acquires when the wait ends, also by the exception the job reported (a wait
// rethrows it), which is read next.
class TakesPublished
{
public:
    explicit TakesPublished(const QFutureInterfaceBase* future) : future(future) {}
    ~TakesPublished() { takePublished(future); }
    TakesPublished(const TakesPublished&) = delete;
    TakesPublished& operator=(const TakesPublished&) = delete;

private:
    const QFutureInterfaceBase* const future;
};

// Reporting thread.
template <typename Function, typename... Arguments>
void report(NextFunction<Function>& next, QFutureInterfaceBase* future, Arguments&&... arguments)
{
    const Function function = next.get();
    publish(future);
    const PostingCall posting;
    const QtRegion region;
    function(future, std::forward<Arguments>(arguments)...);
}

} // namespace

void QFutureInterfaceBase::reportStarted()
{
    report(nextReportStarted, this);
}

void QFutureInterfaceBase::reportFinished()
{
    report(nextReportFinished, this);
}

void QFutureInterfaceBase::reportCanceled()
{
    report(nextReportCanceled, this);
}

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    report(nextReportResultsReady, this, beginIndex, endIndex);
}

void QFutureInterfaceBase::reportException(std::exception_ptr exception)
{
    report(nextReportException, this, std::move(exception));
}

void QFutureInterfaceBase::reportException(const QException& exception)
{
    report(nextReportQException, this, exception);
}

void QFutureInterfaceBase::waitForFinished()
{
    const TakesPublished taking(this);
    nextWaitForFinished.get()(this);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    const TakesPublished taking(this);
    nextWaitForResult.get()(this, resultIndex);
}

// A query that takes Qt's lock orders the caller after the reports only when its answer shows them:
// a result not there yet passes nothing. Reports made between Qt's answer and the acquire are taken
// too, a window of a few instructions. isFinished() is left to Qt: it takes no lock.
bool QFutureInterfaceBase::isResultReadyAt(int index) const
{
    const bool ready = nextIsResultReadyAt.get()(this, index);
    if (ready)
        takePublished(this);
    return ready;
}

int QFutureInterfaceBase::resultCount() const
{
    const int count = nextResultCount.get()(this);
    if (count > 0)
        takePublished(this);
    return count;
}

QtPrivate::ExceptionStore& QFutureInterfaceBase::exceptionStore()
{
    QtPrivate::ExceptionStore& store = nextExceptionStore.get()(this);
    takePublished(this);
    return store;
}

// Our copy of the results let go; the last one destroys them in our code, after what every other
// copy did before it let go.
bool QFutureInterfaceBase::derefT() const noexcept
{
    dropReference(this, Count::RESULTS);
    return nextDerefT.get()(this);
}

// A watcher taking a future replays what the future reported so far.
void QFutureWatcherBase::connectOutputInterface()
{
    nextConnectOutputInterface.get()(this);
    takePublished(&futureInterface());
}

void QFutureWatcherBase::waitForFinished()
{
    const TakesPublished taking(&futureInterface());
    nextWatcherWaitForFinished.get()(this);
}

// QFutureInterfaceBase's destructor, as the templates of its subclasses and a future of its own
// call it. Defined under the library's symbol names: a C++ definition would also define the class's
// virtual table here.
extern "C" void
orvelleFutureDestructorBase(QFutureInterfaceBase* future) __asm__("_ZN20QFutureInterfaceBaseD2Ev");
extern "C" void
orvelleFutureDestructorComplete(QFutureInterfaceBase* future) __asm__("_ZN20QFutureInterfaceBaseD1Ev");

extern "C" void orvelleFutureDestructorBase(QFutureInterfaceBase* future)
{
    dropReference(future, Count::STATE);
    nextBaseDestructor.get()(future);
}

extern "C" void orvelleFutureDestructorComplete(QFutureInterfaceBase* future)
{
    dropReference(future, Count::STATE);
    nextCompleteDestructor.get()(future);
}
