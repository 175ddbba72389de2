// Linked into every program of the thread sanitizer's build, and only there.
//
// Qt hands a posted event (a queued call or signal) to the receiving thread under a lock of its own
// that the sanitizer cannot see, since Qt is not built with it: every capture and argument of a
// queued call would be reported as a race between the poster and the slot. This tells the sanitizer
// about that hand-off, and nothing else:
// - the receiving thread acquires before Qt delivers an event to it;
// - a queued call made from our code (QMetaObject::invokeMethod with a function) releases towards
//   the receiving thread before Qt queues it and once Qt is done with it (the receiving thread
//   waits for that before delivering, as Qt may hand the call over before), and leaves the last
//   reference to its slot object to the receiving thread, so that its captures are never freed by
//   the poster after the slot ran; Qt's own accesses while it queues the call (its list of
//   posted events) are not recorded;
// - a signal emitted from our code releases before and after Qt handles it; a thread delivering an
//   event first waits (briefly) for emissions of other threads still inside Qt;
// - any other posted event releases when Qt wakes the receiving thread's event loop
//   (g_main_context_wakeup, which Qt calls after queueing it);
// - an object being destroyed, or whose posted events are removed, acquires like a delivery, as
//   Qt destroys those events.
// A race inside a slot, or between a slot and any other thread, is still reported.

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include "postedeventhandoff.h"

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {

using ContextGetter = void* (*)();
using Wakeup = void (*)(void*);
using InvokeMethod = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
using Activate = void (*)(QObject*, const QMetaObject*, int, void**);

template <typename Function> Function libraryFunction(void* handle, const char* name)
{
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

// The GMainContext of an event loop stands for its thread: the main thread's is the default one,
// any other thread's the one its loop made the thread default.
void* contextOrDefault(void* context)
{
    static const ContextGetter mainContext =
        libraryFunction<ContextGetter>(RTLD_DEFAULT, "g_main_context_default");
    return context || !mainContext ? context : mainContext();
}

// Queued calls under way towards each thread, and slot objects of queued calls whose last
// reference is dropped on the thread that ran them.
struct Leftovers
{
    std::mutex mutex;
    std::condition_variable posted;
    // Per receiving thread: tickets of the queued calls still inside Qt, and the next ticket.
    std::unordered_map<QThread*, std::set<quint64>> posting;
    std::unordered_map<QThread*, quint64> nextTicket;
    // Signals emitted from our code still inside Qt, by the emitting thread; their receivers are
    // not known here.
    std::set<std::pair<quint64, QThread*>> emitting;
    quint64 nextEmission = 0;
    std::unordered_map<QThread*, std::vector<QtPrivate::QSlotObjectBase*>> byThread;
};

Leftovers& leftovers()
{
    static Leftovers* const instance = new Leftovers; // used until the very end: never destroyed
    return *instance;
}

// Receiving thread, before Qt delivers an event. Returns false: Qt delivers it as usual.
// What the posters to `thread` released, and what threads emitting or waking an event loop did.
void acquireFromPosters(QThread* thread)
{
    static const ContextGetter threadContext =
        libraryFunction<ContextGetter>(RTLD_DEFAULT, "g_main_context_get_thread_default");
    __tsan_acquire(thread);
    __tsan_acquire(&leftovers().emitting);
    if (void* context = contextOrDefault(threadContext ? threadContext() : nullptr))
        __tsan_acquire(context);
}

bool acquirePostedEvents(void**)
{
    QThread* const thread = QThread::currentThread();
    std::vector<QtPrivate::QSlotObjectBase*> pending;
    {
        // Qt may hand over a queued call before its poster has left Qt: wait for that (briefly,
        // whatever happens), since the poster releases on its way out.
        Leftovers& left = leftovers();
        std::unique_lock lock(left.mutex);
        const quint64 seen = left.nextTicket[thread];
        std::set<quint64>& posting = left.posting[thread];
        const quint64 emitted = left.nextEmission;
        const auto othersDone = [&left, thread, emitted] {
            for (const auto& [ticket, emitter] : left.emitting) {
                if (ticket >= emitted)
                    return true;
                if (emitter != thread)
                    return false;
            }
            return true;
        };
        left.posted.wait_for(lock, std::chrono::milliseconds(200), [&posting, seen, &othersDone] {
            return (posting.empty() || *posting.begin() >= seen) && othersDone();
        });
        const auto found = left.byThread.find(thread);
        if (found != left.byThread.end())
            pending.swap(found->second);
    }
    acquireFromPosters(thread);
    for (QtPrivate::QSlotObjectBase* slot : pending)
        slot->destroyIfLastRef();
    return false;
}

const bool acquiring = QInternal::registerCallback(QInternal::EventNotifyCallback, &acquirePostedEvents);

} // namespace

// Widgets remove the events posted to them before QObject's destructor.
void QCoreApplication::removePostedEvents(QObject* receiver, int eventType)
{
    using Remove = void (*)(QObject*, int);
    static const Remove remove =
        libraryFunction<Remove>(RTLD_NEXT, "_ZN16QCoreApplication18removePostedEventsEP7QObjecti");
    acquireFromPosters(receiver ? receiver->thread() : QThread::currentThread());
    remove(receiver, eventType);
}

// Qt destroys the events still posted to an object with it, as it would deliver them: the same
// acquisition, without waiting for posters still inside Qt.
void acquirePostedEventsBeforeDestruction(const QObject* object)
{
    if (QThread* const thread = object->thread())
        acquireFromPosters(thread);
}

// Posting thread: our calls of QMetaObject::invokeMethod with a function come here before Qt.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    static const InvokeMethod invoke = libraryFunction<InvokeMethod>(
        RTLD_NEXT,
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    QThread* const receiver = object ? object->thread() : nullptr;
    const bool queued = receiver && (type == Qt::QueuedConnection ||
                                     (type == Qt::AutoConnection && receiver != QThread::currentThread()));
    if (!queued)
        return invoke(object, slot, type, ret);
    Leftovers& left = leftovers();
    quint64 ticket = 0;
    {
        std::scoped_lock lock(left.mutex);
        ticket = left.nextTicket[receiver]++;
        left.posting[receiver].insert(ticket);
    }
    // Posters to one thread take turns on its queue in Qt: acquire what the others released.
    __tsan_acquire(receiver);
    __tsan_release(receiver);
    slot->ref();
    // Queueing runs no code of ours: what Qt touches meanwhile is its own list of posted events,
    // which the receiving thread edits under Qt's lock. Those accesses are left unrecorded.
    __tsan_ignore_thread_begin();
    const bool invoked = invoke(object, slot, type, ret);
    __tsan_ignore_thread_end();
    __tsan_release(receiver);
    {
        std::scoped_lock lock(left.mutex);
        left.byThread[receiver].push_back(slot);
        left.posting[receiver].erase(ticket);
    }
    left.posted.notify_all();
    return invoked;
}

// Emitting thread: signals emitted from our code (moc's code) come here before Qt. A queued
// connection's event is made inside Qt; a thread delivering events waits for emissions of other
// threads under way before it, and the emitter releases once Qt is done.
void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    static const Activate activate =
        libraryFunction<Activate>(RTLD_NEXT, "_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    Leftovers& left = leftovers();
    std::pair<quint64, QThread*> emission{0, QThread::currentThread()};
    {
        std::scoped_lock lock(left.mutex);
        emission.first = left.nextEmission++;
        left.emitting.insert(emission);
    }
    __tsan_release(&left.emitting);
    activate(sender, meta, localSignalIndex, argv);
    __tsan_release(&left.emitting);
    {
        std::scoped_lock lock(left.mutex);
        left.emitting.erase(emission);
    }
    left.posted.notify_all();
}

// Posting thread: Qt's event dispatcher calls this through glib's exported symbol, once the event
// is queued.
extern "C" void g_main_context_wakeup(void* context)
{
    static const Wakeup wakeup = libraryFunction<Wakeup>(RTLD_NEXT, "g_main_context_wakeup");
    if (void* receiver = contextOrDefault(context))
        __tsan_release(receiver);
    wakeup(context);
}
