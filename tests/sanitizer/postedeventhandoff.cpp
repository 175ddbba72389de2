// Linked into every program of the thread sanitizer's build, and only there.
//
// Qt hands a posted event (a queued call or signal, a deferred deletion, a future's call-out) to
// the receiving thread under a lock of its own that the sanitizer cannot see, since Qt is not built
// with it: every capture and argument of a queued call would be reported as a race between the
// poster and the slot. This tells the sanitizer about that hand-off, event by event, and nothing
// else:
// - the posting thread releases on the event itself once Qt has queued it (when Qt wakes the
//   receiving thread's event loop, g_main_context_wakeup, before the posting thread waits inside
//   the call, as a blocking queued call does, or at the latest when the call of ours that posted it
//   returns);
// - the thread that takes the event (to deliver it, or to destroy it undelivered) acquires on it
//   first, after waiting for a poster that has made the event but not yet released on it.
// Events made inside Qt are recognised among the small blocks allocated on the posting thread while
// it is inside one of the calls below (the sanitizer's allocation hook), by their virtual table:
// a signal emitted from moc's code, QMetaObject::invokeMethod with a function, deleteLater,
// QTimer::singleShot, QCoreApplication::postEvent itself, and a future's reports (futurehandoff.cpp).
// Qt's own work in these calls (its list of posted events) is left unrecorded (qtregion.h).
// A signal that posts nothing, a sent event (ChildAdded), an object destroyed or an event delivered
// to another receiver orders nothing.
//
// The same hooks order three more hand-offs made out of the sanitizer's sight: a block that Qt's
// own code frees while it starts with a reference count dropped to zero comes after the releases on
// that count (Qt's implicitly shared data, dropped last inside Qt; a block our code frees orders
// nothing), an expectation of QtTest's (QTest::ignoreMessage) comes before the thread that logs the
// message and frees it, and the application's end comes after the threads of Qt's pools that have
// ended (the global pool frees what its expired threads left in its lists; any other thread orders
// nothing). The bookkeeping runs with the sanitizer looking away, so that its own lock orders no
// thread after another.

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unwind.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>

#include "nextfunction.h"
#include "postingcall.h"
#include "qtregion.h"
#include "queuedarguments.h"
#include "unseen.h"

extern "C" {
void __tsan_acquire(void* address);
void __tsan_release(void* address);
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
}

namespace {

// Per thread, without a constructor: the allocation hooks may run before anything else on it.
struct ThreadMarks
{
    int postingDepth;         // nested calls of ours that may post
    bool inHook;              // the hooks' own allocations and frees are left alone
    bool noticed;             // the thread's end is noticed
    bool ending;              // the thread is ending: the sanitizer's state of it is going
    bool pooled;              // a thread of a QThreadPool
    std::vector<void*>* made; // blocks this thread made inside those calls, not yet released on
};
thread_local ThreadMarks marks;

// The key of the pool threads that ended: each releases on it as it ends.
char threadsEnded = 0;

// Destroyed with the thread's other thread_local objects, after Qt marked a QThread finished and
// before the sanitizer lets go of the thread; the frees that come after are left alone. Only a
// thread of Qt's pools releases: a thread of ours that ends unwaited stays unordered.
struct EndNotice
{
    ~EndNotice()
    {
        if (marks.pooled)
            __tsan_release(&threadsEnded);
        marks.ending = true;
    }
};
thread_local EndNotice endNotice;

// GUI thread, as QCoreApplication's destructor begins. Qt then lets its global pool go: it finds
// each thread that expired finished (under the thread's lock) and frees what that thread did to the
// pool's lists as it expired, inside Qt. The application's end comes after every pool thread that
// has ended by then; a thread still running is waited for by Qt as usual.
void orderAfterEndedThreads()
{
    __tsan_acquire(&threadsEnded);
}

// Whether the hooks may call the sanitizer on this thread.
bool hooksUsable()
{
    if (marks.inHook || marks.ending)
        return false;
    if (!marks.noticed) {
        marks.inHook = true; // registering the notice allocates
        static_cast<void>(&endNotice);
        marks.noticed = true;
        marks.inHook = false;
    }
    return true;
}

// The hooks' own work is left to themselves, whatever it allocates or frees.
class InHook
{
public:
    InHook() : was(marks.inHook) { marks.inHook = true; }
    ~InHook() { marks.inHook = was; }
    InHook(const InHook&) = delete;
    InHook& operator=(const InHook&) = delete;

private:
    const bool was;
};

// Events made inside Qt are small; a large block is never a candidate (and may be unmapped when
// another thread frees it).
constexpr size_t smallestEvent = sizeof(QEvent);
constexpr size_t largestEvent = 1024;
// A poster holds back a taker only between queueing an event and releasing on it.
constexpr std::chrono::seconds postWait{60};

struct Ledger
{
    std::mutex mutex;
    std::condition_variable released;
    // Blocks made inside posting calls, not yet released on, with the thread that made them.
    std::unordered_map<void*, const ThreadMarks*> made;
    // Events released on and not yet freed: freeing one takes it.
    std::unordered_set<void*> posted;
    // Whether a virtual table belongs to a class derived from QEvent.
    std::unordered_map<const void*, bool> eventTables;
    // Entries of `made` and `posted`: a free looks no further while there are none.
    std::atomic<size_t> entries{0};
};

// Made before main, before the hooks are installed; used until the very end: never destroyed. Not a
// function-local static, whose guard would order every thread after the first that used it.
Ledger* const theLedger = new Ledger;

Ledger& ledger()
{
    return *theLedger;
}

bool derivesFrom(const std::type_info* type, const std::type_info& base)
{
    if (*type == base)
        return true;
    if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
        return derivesFrom(single->__base_type, base);
    if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
        for (unsigned int i = 0; i < multiple->__base_count; ++i) {
            if (derivesFrom(multiple->__base_info[i].__base_type, base))
                return true;
        }
    }
    return false;
}

// Whether `table` is the address point of an exported virtual table of a QEvent class. Expects the
// ledger's lock held, unseen.
bool isEventTable(const void* table)
{
    auto& tables = ledger().eventTables;
    const auto known = tables.find(table);
    if (known != tables.end())
        return known->second;
    Dl_info info = {};
    if (::dladdr(table, &info) == 0)
        return false; // not in a loaded object: not cached, there are too many such words
    // An address point follows the offset to the top and the type information.
    const bool event =
        info.dli_sname && std::strncmp(info.dli_sname, "_ZTV", 4) == 0 &&
        static_cast<const char*>(table) - static_cast<const char*>(info.dli_saddr) == 2 * sizeof(void*) &&
        derivesFrom(static_cast<const std::type_info* const*>(table)[-1], typeid(QEvent));
    tables.emplace(table, event);
    return event;
}

enum class Handed
{
    EVENTS,      // the events among the blocks
    EVERY_BLOCK, // every block (an expectation of QtTest's)
};

// Posting thread: releases on the events it made and Qt has queued by now (or on every block it
// made), then lets the takers waiting for them go on.
void releaseMadeBlocks(Handed handed = Handed::EVENTS)
{
    if (!marks.made || marks.made->empty() || !hooksUsable())
        return;
    const InHook inHook;
    Ledger& book = ledger();
    std::vector<void*> events;
    {
        const Unseen unseen;
        const std::scoped_lock lock(book.mutex);
        for (void* block : *marks.made) {
            const auto found = book.made.find(block);
            if (found != book.made.end() && found->second == &marks &&
                (handed == Handed::EVERY_BLOCK || isEventTable(*static_cast<void* const*>(block))))
                events.push_back(block);
        }
    }
    // Still listed as made: nobody takes them before this.
    for (void* event : events)
        __tsan_release(event);
    const Unseen unseen;
    const std::scoped_lock lock(book.mutex);
    for (void* block : *marks.made) {
        const auto found = book.made.find(block);
        if (found != book.made.end() && found->second == &marks)
            book.made.erase(found);
    }
    marks.made->clear();
    book.posted.insert(events.begin(), events.end());
    book.entries.store(book.made.size() + book.posted.size(), std::memory_order_relaxed);
    book.released.notify_all();
}

// Expects the ledger's lock held: waits while another thread has made `event` and not released on
// it yet.
void waitWhileUnreleased(std::unique_lock<std::mutex>& lock, void* event)
{
    Ledger& book = ledger();
    const auto released = [&book, event] {
        const auto found = book.made.find(event);
        return found == book.made.end() || found->second == &marks;
    };
    if (!book.released.wait_for(lock, postWait, released))
        std::fprintf(stderr, "Handed-over block %p: its thread did not release it within a minute\n", event);
}

// Receiving thread, before Qt delivers `event`: returns whether it was released on. Expects
// hooksUsable().
bool takeDeliveredEvent(void* event)
{
    const InHook inHook;
    Ledger& book = ledger();
    const Unseen unseen;
    std::unique_lock lock(book.mutex);
    waitWhileUnreleased(lock, event);
    return book.posted.count(event) != 0;
}

// Any thread, before `block` is freed: returns whether it is an event released on, and forgets it.
// Only an event is waited for. Any other block made in a posting call and handed to another thread
// (by a slot of ours, while the emit goes on) is just dropped from the ledger: its maker releases
// nothing on it. Expects hooksUsable().
bool takeFreedBlock(void* block)
{
    const InHook inHook;
    Ledger& book = ledger();
    const Unseen unseen;
    std::unique_lock lock(book.mutex);
    auto found = book.made.find(block);
    if (found != book.made.end() && found->second != &marks &&
        isEventTable(*static_cast<void* const*>(block))) {
        waitWhileUnreleased(lock, block);
        found = book.made.find(block);
    }
    if (found != book.made.end())
        book.made.erase(found); // freed before its release
    const bool posted = book.posted.erase(block) != 0;
    book.entries.store(book.made.size() + book.posted.size(), std::memory_order_relaxed);
    return posted;
}

// Whether the first word of a block about to be freed reads as a reference count dropped to zero.
// Not instrumented: the read is the hook's own.
__attribute__((no_sanitize_thread, noinline)) bool startsWithDroppedCount(const void* block)
{
    return *static_cast<const volatile int*>(block) == 0;
}

// The object (program or library) whose code holds `address`, or none, and the range it is mapped at.
__attribute__((no_sanitize_thread)) const link_map*
objectHolding(std::uintptr_t address, std::uintptr_t* start = nullptr, std::uintptr_t* end = nullptr)
{
    dl_find_object found = {};
    if (::_dl_find_object(reinterpret_cast<void*>(address), &found) != 0)
        return nullptr;
    if (start && end) {
        *start = reinterpret_cast<std::uintptr_t>(found.dlfo_map_start);
        *end = reinterpret_cast<std::uintptr_t>(found.dlfo_map_end);
    }
    return found.dlfo_link_map;
}

// Finding the code that called the sanitizer's free, from the free hook. Between the two lie only
// frames of the sanitizer's runtime (its free or delete, the loop over the hooks), whose sizes at a
// given return address never change: the first free through each such return address unwinds the
// stack (DWARF, slow) and learns them; every later one adds them up from the hook's own frame
// (a few reads). The hook's bookkeeping here is uninstrumented.

// Where the sanitizer's runtime is mapped; found once, from the hook's return address.
std::atomic<std::uintptr_t> sanitizerStart{0};
std::atomic<std::uintptr_t> sanitizerEnd{0};

__attribute__((no_sanitize_thread)) bool inSanitizer(std::uintptr_t address)
{
    return address >= sanitizerStart.load(std::memory_order_relaxed) &&
           address < sanitizerEnd.load(std::memory_order_relaxed);
}

// Return address in the sanitizer's runtime -> size of the frame it returns into (from the callee's
// canonical frame address to the caller's), packed in one word: (address << 16) | size; 0 is free.
// Written once per return address, by whichever thread learns it first; relaxed, so that no
// thread is ordered after another through it.
constexpr std::size_t frameSizeSlots = 256;
constexpr unsigned int frameSizeBits = 16;
std::atomic<std::uint64_t> frameSizes[frameSizeSlots];

__attribute__((no_sanitize_thread)) std::size_t frameSizeSlot(std::uintptr_t returnAddress)
{
    return (returnAddress ^ (returnAddress >> 12)) % frameSizeSlots;
}

// 0 when unknown.
__attribute__((no_sanitize_thread)) std::size_t knownFrameSize(std::uintptr_t returnAddress)
{
    for (std::size_t probe = 0, slot = frameSizeSlot(returnAddress); probe < frameSizeSlots;
         ++probe, slot = (slot + 1) % frameSizeSlots) {
        const std::uint64_t entry = frameSizes[slot].load(std::memory_order_relaxed);
        if (entry == 0)
            return 0;
        if (entry >> frameSizeBits == returnAddress)
            return entry & ((1U << frameSizeBits) - 1);
    }
    return 0;
}

__attribute__((no_sanitize_thread)) void learnFrameSize(std::uintptr_t returnAddress, std::uintptr_t size)
{
    if (size == 0 || size % sizeof(void*) != 0 || size >> frameSizeBits != 0 ||
        returnAddress >> (64 - frameSizeBits) != 0)
        return;
    const std::uint64_t entry = (std::uint64_t(returnAddress) << frameSizeBits) | size;
    for (std::size_t probe = 0, slot = frameSizeSlot(returnAddress); probe < frameSizeSlots;
         ++probe, slot = (slot + 1) % frameSizeSlots) {
        std::uint64_t expected = 0;
        if (frameSizes[slot].compare_exchange_strong(expected, entry, std::memory_order_relaxed) ||
            expected >> frameSizeBits == returnAddress)
            return;
    }
}

__attribute__((no_sanitize_thread)) std::uintptr_t returnAddressBelow(std::uintptr_t frameAddress)
{
    return *reinterpret_cast<const std::uintptr_t*>(frameAddress - sizeof(void*));
}

// The deepest the sanitizer's frames go between its free and the hook.
constexpr int deepestFreeCaller = 16;

// The return address into the code that called the sanitizer's free, added up from the sizes
// learnt; 0 when one of the frames is not known yet. `hookFrame` is the canonical frame address of
// the hook (just above its return address).
__attribute__((no_sanitize_thread)) std::uintptr_t knownFreeCaller(std::uintptr_t hookFrame)
{
    std::uintptr_t frame = hookFrame;
    std::uintptr_t returnAddress = returnAddressBelow(frame);
    for (int frames = 0; inSanitizer(returnAddress - 1); ++frames) {
        const std::size_t size = frames < deepestFreeCaller ? knownFrameSize(returnAddress) : 0;
        if (size == 0)
            return 0;
        frame += size;
        returnAddress = returnAddressBelow(frame);
    }
    return returnAddress;
}

// A walk up the stack of a free, from the hook to the code that called the sanitizer's free. At each
// step the unwinder gives a return address and the canonical frame address of the function called
// from there: the return address sits just below it, and the frame returned into ends where the
// next step's begins.
struct FreeCallerWalk
{
    std::uintptr_t hookFrame;
    // A return address into the sanitizer's frames, chained to the hook's frame, and the frame
    // below it; its size is known at the next step.
    std::uintptr_t pendingReturn;
    std::uintptr_t pendingFrame;
    bool reachedSanitizer; // the walk has reached the sanitizer's frames
    int frames;
    std::uintptr_t caller; // found once the walk leaves them
};

__attribute__((no_sanitize_thread)) _Unwind_Reason_Code visitFreeFrame(_Unwind_Context* context,
                                                                       void* argument)
{
    auto& walk = *static_cast<FreeCallerWalk*>(argument);
    const std::uintptr_t returnAddress = _Unwind_GetIP(context);
    const std::uintptr_t frame = _Unwind_GetCFA(context);
    const bool chained = walk.pendingReturn != 0 || (!walk.reachedSanitizer && frame == walk.hookFrame);
    if (walk.pendingReturn)
        learnFrameSize(walk.pendingReturn, frame - walk.pendingFrame);
    walk.pendingReturn = 0;
    if (returnAddress && inSanitizer(returnAddress - 1)) {
        walk.reachedSanitizer = true;
        // Learnt only where the stack holds what the walk found.
        if (chained && returnAddressBelow(frame) == returnAddress) {
            walk.pendingReturn = returnAddress;
            walk.pendingFrame = frame;
        }
    } else if (walk.reachedSanitizer) {
        walk.caller = returnAddress;
        return _URC_END_OF_STACK;
    }
    return ++walk.frames < deepestFreeCaller ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// Whether the code that frees a block lies in a Qt library. `hookReturn` is where the hook returns
// to, in the sanitizer's runtime, and `hookFrame` the hook's canonical frame address. Neither the
// walk nor the look-up allocates.
__attribute__((no_sanitize_thread)) bool freedByQt(void* hookReturn, std::uintptr_t hookFrame)
{
    if (sanitizerEnd.load(std::memory_order_relaxed) == 0) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        if (!objectHolding(reinterpret_cast<std::uintptr_t>(hookReturn), &start, &end))
            return false;
        sanitizerStart.store(start, std::memory_order_relaxed);
        sanitizerEnd.store(end, std::memory_order_relaxed);
    }
    std::uintptr_t caller = knownFreeCaller(hookFrame);
    if (caller == 0) {
        FreeCallerWalk walk = {hookFrame, 0, 0, false, 0, 0};
        _Unwind_Backtrace(&visitFreeFrame, &walk);
        caller = walk.caller;
    }
    const link_map* const object = caller ? objectHolding(caller - 1) : nullptr;
    return object && object->l_name && std::strstr(object->l_name, "/libQt6") != nullptr;
}

// Any thread, before `freed` is freed:
// - an event: what its poster did before it was queued comes before its destruction, delivered or
//   not (destroyed with its receiver);
// - a block that Qt's code frees while it starts with a reference count dropped to zero (the data
//   of a string, a list or a variant, a guard): the threads that dropped their references in our
//   code released on the count as they did; the last drop, inside Qt, is out of the sanitizer's
//   sight and acquires those releases as a count's last drop does. A block freed by our code (a
//   struct of ours that starts with an atomic or a mutex) orders nothing: the sanitizer sees our
//   own count drops and locks.
__attribute__((noinline)) void acquireBeforeFree(const volatile void* freed)
{
    QueuedArguments::noteFreed(const_cast<const void*>(freed));
    if (!freed || !hooksUsable())
        return;
    void* const block = const_cast<void*>(freed);
    const bool posted = ledger().entries.load(std::memory_order_relaxed) != 0 && takeFreedBlock(block);
    // The canonical frame address: this function keeps a frame pointer, as the whole build does.
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) + 2 * sizeof(void*);
    if (posted || (startsWithDroppedCount(block) && freedByQt(__builtin_return_address(0), frame)))
        __tsan_acquire(block);
}

void noteMadeBlock(const volatile void* allocated, size_t size)
{
    if (marks.postingDepth == 0 || !allocated || size < smallestEvent || size > largestEvent ||
        !hooksUsable())
        return;
    void* const block = const_cast<void*>(allocated);
    const InHook inHook;
    const Unseen unseen;
    if (!marks.made)
        marks.made = new std::vector<void*>;
    marks.made->push_back(block);
    Ledger& book = ledger();
    const std::scoped_lock lock(book.mutex);
    book.made[block] = &marks;
    book.entries.store(book.made.size() + book.posted.size(), std::memory_order_relaxed);
}

// Receiving thread, before Qt delivers an event.
__attribute__((noinline)) void acquireDeliveredEvent(void* event)
{
    if (hooksUsable() && takeDeliveredEvent(event))
        __tsan_acquire(event);
}

// Receiving thread, before Qt delivers an event. Returns false: Qt delivers it as usual. Not
// instrumented: the delivery's arguments are watched from here on, with no function of ours left
// to return (queuedarguments.h).
__attribute__((no_sanitize_thread)) bool beforeDelivery(void** data)
{
    auto* const event = static_cast<QEvent*>(data[1]);
    acquireDeliveredEvent(event);
    if (!marks.inHook && !marks.ending)
        QueuedArguments::watchDelivery(event);
    return false;
}

const bool ending = (qAddPostRoutine(&orderAfterEndedThreads), true);
const bool delivering = QInternal::registerCallback(QInternal::EventNotifyCallback, &beforeDelivery);
const bool tracking = __sanitizer_install_malloc_and_free_hooks(&noteMadeBlock, &acquireBeforeFree) != 0;

// A queued function, wrapped so that whichever thread destroys it (the poster, when the receiving
// thread ran it and let it go first) comes after what the receiving thread did while running it:
// Qt's reference count orders the two, out of the sanitizer's sight.
class OrderedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlot(QtPrivate::QSlotObjectBase* wrapped) : QSlotObjectBase(&impl), wrapped(wrapped) {}

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments, bool* result)
    {
        auto* const self = static_cast<OrderedSlot*>(base);
        switch (which) {
        case Destroy:
            __tsan_acquire(&self->ran);
            self->wrapped->destroyIfLastRef();
            delete self;
            break;
        case Call:
            self->wrapped->call(receiver, arguments);
            __tsan_release(&self->ran);
            break;
        case Compare:
            *result = self->wrapped->compare(arguments);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* const wrapped;
    char ran = 0; // the key of the hand-off
};

using Activate = void (*)(QObject*, const QMetaObject*, int, void**);
NextFunction<Activate> nextActivate("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
using InvokeMethod = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
NextFunction<InvokeMethod> nextInvokeMethod(
    "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
using SingleShot = void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*);
NextFunction<SingleShot>
    nextSingleShot("_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
using DeleteLater = void (*)(QObject*);
NextFunction<DeleteLater> nextDeleteLater("_ZN7QObject11deleteLaterEv");
using PostEvent = void (*)(QObject*, QEvent*, int);
NextFunction<PostEvent> nextPostEvent("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
using Wakeup = void (*)(void*);
NextFunction<Wakeup> nextWakeup("g_main_context_wakeup");
using Syscall = long (*)(long, long, long, long, long, long, long);
// The C library's syscall, found on first use. A plain pointer, read and written only by the
// uninstrumented wrapper below: a child that QProcess starts in the parent's memory calls it too, and
// must not reach the sanitizer. Every thread finds the same address.
Syscall librarySyscall = nullptr;
using IgnoreMessageText = void (*)(QtMsgType, const char*);
NextFunction<IgnoreMessageText> nextIgnoreMessageText("_ZN5QTest13ignoreMessageE9QtMsgTypePKc");
using IgnoreMessagePattern = void (*)(QtMsgType, const void*);
NextFunction<IgnoreMessagePattern>
    nextIgnoreMessagePattern("_ZN5QTest13ignoreMessageE9QtMsgTypeRK18QRegularExpression");

using ThreadStart = void* (*)(void*);
using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, ThreadStart, void*);
NextFunction<CreateThread> nextCreateThread("pthread_create");
// QThread's start routine, once a pool thread was started. Relaxed: every thread finds the same.
std::atomic<ThreadStart> qtThreadStart{nullptr};

// Whether a thread about to start runs a QThreadPool's thread. Qt Core starts threads only in
// QThread::start, with the QThread as the argument; the pool's own class has no exported name.
bool startsPoolThread(ThreadStart start, void* argument)
{
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void*>(start), &info) == 0 || !info.dli_fname ||
        !std::strstr(info.dli_fname, "/libQt6Core.so"))
        return false;
    const Unseen unseen; // the QThread is Qt's
    return std::strcmp(typeid(*static_cast<const QThread*>(argument)).name(), "17QThreadPoolThread") == 0;
}

// A pool thread's start: marked, then Qt's.
void* startPoolThread(void* thread)
{
    marks.pooled = true;
    return qtThreadStart.load(std::memory_order_relaxed)(thread);
}

// A call of ours whose every block made meanwhile goes to another thread, which frees it.
class HandingOver
{
public:
    HandingOver() { ++marks.postingDepth; }
    ~HandingOver()
    {
        releaseMadeBlocks(Handed::EVERY_BLOCK);
        --marks.postingDepth;
    }
    HandingOver(const HandingOver&) = delete;
    HandingOver& operator=(const HandingOver&) = delete;
};

} // namespace

PostingCall::PostingCall()
{
    ++marks.postingDepth;
}

PostingCall::~PostingCall()
{
    if (--marks.postingDepth == 0)
        releaseMadeBlocks();
}

// Posting thread: our signals (moc's code) come here before Qt.
void QMetaObject::activate(QObject* sender, const QMetaObject* meta, int localSignalIndex, void** argv)
{
    const auto next = nextActivate.get();
    const PostingCall posting;
    const QtRegion region;
    next(sender, meta, localSignalIndex, argv);
}

// Posting thread: our calls of QMetaObject::invokeMethod with a function come here before Qt.
bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    const bool handedOver = object && type != Qt::DirectConnection &&
                            (type != Qt::AutoConnection || object->thread() != QThread::currentThread());
    const auto next = nextInvokeMethod.get();
    QtPrivate::QSlotObjectBase* const called = handedOver ? new OrderedSlot(slot) : slot;
    const PostingCall posting;
    const QtRegion region;
    return next(object, called, type, ret);
}

void QTimer::singleShotImpl(int msec, Qt::TimerType timerType, const QObject* receiver,
                            QtPrivate::QSlotObjectBase* slotObj)
{
    const auto next = nextSingleShot.get();
    QtPrivate::QSlotObjectBase* const called = new OrderedSlot(slotObj);
    const PostingCall posting;
    const QtRegion region;
    next(msec, timerType, receiver, called);
}

void QObject::deleteLater()
{
    const auto next = nextDeleteLater.get();
    const PostingCall posting;
    const QtRegion region;
    next(this);
}

// Events of our own, and those Qt GUI and Qt Widgets post, come here with the event made.
void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    const auto next = nextPostEvent.get();
    const PostingCall posting;
    noteMadeBlock(event, smallestEvent);
    const QtRegion region;
    next(receiver, event, priority);
}

// Posting thread: Qt's event dispatcher calls this through glib's exported symbol, once the event
// is queued. Not instrumented itself, so that glib's wake-up (a write to its eventfd) stays inside
// the QtRegion of the posting call like the rest of Qt's posting; the functions of ours it calls are
// recorded as usual.
extern "C" __attribute__((no_sanitize_thread)) void g_main_context_wakeup(void* context)
{
    if (marks.postingDepth > 0)
        releaseMadeBlocks();
    nextWakeup.get()(context);
}

// Whether a futex operation makes the calling thread wait.
__attribute__((no_sanitize_thread)) bool isFutexWait(long operation)
{
    switch (operation & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_WAIT_REQUEUE_PI:
    case FUTEX_LOCK_PI:
    case FUTEX_LOCK_PI2:
        return true;
    default:
        return false;
    }
}

// Posting thread: Qt's locks and semaphores wait through this call. A posting call that waits
// inside Qt (a blocking queued call waits for its slot to run) releases on the events it made
// first: without glib, Qt's dispatcher wakes the receiving loop through nothing the hooks see, and
// the slot's thread would wait for a release that comes only once the wait is over. Not instrumented
// itself, like the wake-up above.
extern "C" __attribute__((no_sanitize_thread)) long syscall(long number, ...) noexcept
{
    std::va_list list;
    va_start(list, number);
    long arguments[6];
    for (long& argument : arguments)
        argument = va_arg(list, long);
    va_end(list);
    if (number == SYS_futex && marks.postingDepth > 0 && isFutexWait(arguments[1]))
        releaseMadeBlocks();
    if (!librarySyscall)
        librarySyscall = reinterpret_cast<Syscall>(::dlsym(RTLD_NEXT, "syscall"));
    return librarySyscall(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                          arguments[5]);
}

// Every thread the program starts comes here before the sanitizer's own wrapper; a thread of Qt's
// pools is marked on start, for its end (EndNotice).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, ThreadStart start,
                              void* argument)
{
    const auto next = nextCreateThread.get();
    if (startsPoolThread(start, argument)) {
        qtThreadStart.store(start, std::memory_order_relaxed);
        start = &startPoolThread;
    }
    return next(thread, attributes, start, argument);
}

// The test thread's expectations of a message (QTest::ignoreMessage): the thread that logs the
// message takes the expectation and frees it, in QtTest, ordered by the files the test changed.
// What QtTest made for it is released on when the call returns; its free acquires. Only test
// programs call these.
extern "C" void
orvelleIgnoreMessageText(QtMsgType type,
                         const char* message) __asm__("_ZN5QTest13ignoreMessageE9QtMsgTypePKc");
extern "C" void orvelleIgnoreMessagePattern(QtMsgType type, const void* pattern) __asm__(
    "_ZN5QTest13ignoreMessageE9QtMsgTypeRK18QRegularExpression");

extern "C" void orvelleIgnoreMessageText(QtMsgType type, const char* message)
{
    const auto next = nextIgnoreMessageText.get();
    const HandingOver handing;
    next(type, message);
}

extern "C" void orvelleIgnoreMessagePattern(QtMsgType type, const void* pattern)
{
    const auto next = nextIgnoreMessagePattern.get();
    const HandingOver handing;
    next(type, pattern);
}
