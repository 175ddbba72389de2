// Linked into every program of the thread sanitizer's build, and only there. Nothing here is
// instrumented: it runs from the allocation hooks and from the sanitizer's function exits.

#include "queuedarguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include <QEvent>
#include <QMetaType>

#include "returnwatch.h"

extern "C" {
void __tsan_release(void* address);
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}

#define ORVELLE_UNINSTRUMENTED __attribute__((no_sanitize_thread))

namespace {

// Qt Core's QMetaCallEvent (exported, declared in a private header), as Qt 6.4 lays it out: its
// base's sender, signal and semaphore, then the slot or method, the arguments (the return value's
// first) and their count, followed by room for three arguments and their types. Checked against
// the size of the first such event delivered. Never made.
struct MetaCallLayout : QEvent
{
    MetaCallLayout() = delete;

    int signalId;
    const void* sender;
    void* semaphore;
    void* slotObject;
    void** arguments;
    void* callFunction;
    int argumentCount; // 0 for a blocking call: its arguments are the caller's own
    unsigned short methodOffset;
    unsigned short methodRelative;
    alignas(void*) char preallocated[3 * sizeof(void*) + 3 * sizeof(QMetaType)];
};

// Qt Core's types whose value is a pointer to their shared block, the block starting with its
// reference count, and whose copies Qt's own code destroys.
ORVELLE_UNINSTRUMENTED bool startsWithSharedBlock(const QMetaType& type)
{
    const QtPrivate::QMetaTypeInterface* const interface = type.iface();
    if (!interface)
        return false;
    switch (interface->typeId.loadRelaxed()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
    case QMetaType::QByteArrayList:
    case QMetaType::QVariantList:
        return true;
    default:
        return false;
    }
}

constexpr int deepestNesting = 16;
constexpr int mostArguments = 8;

struct QueuedCall : ReturnWatch
{
    const void* event;
    void* copies[mostArguments]; // Qt's copies of the arguments of those types
    int copyCount;
    bool dropping;  // Qt has begun to destroy the copies: nothing more is released
    bool destroyed; // the event is freed: the watch closes
};

// Per thread, without a constructor: the deliveries under way, innermost last.
__thread QueuedCall calls[deepestNesting];
__thread int callDepth;

// The virtual table of QMetaCallEvent, once one was recognised. Every thread finds the same.
const void* metaCallTable = nullptr;

ORVELLE_UNINSTRUMENTED const void* tableOf(const QEvent* event)
{
    return *reinterpret_cast<const void* const*>(event);
}

ORVELLE_UNINSTRUMENTED bool isQueuedMetaCall(const QEvent* event)
{
    if (event->type() != QEvent::MetaCall)
        return false;
    const void* const table = tableOf(event);
    if (table == __atomic_load_n(&metaCallTable, __ATOMIC_RELAXED))
        return true;
    if (std::strcmp(typeid(*event).name(), "14QMetaCallEvent") != 0)
        return false;
    if (__sanitizer_get_allocated_size(event) != sizeof(MetaCallLayout)) {
        std::fprintf(stderr, "Thread sanitizer hooks: QMetaCallEvent is not laid out as in Qt 6.4\n");
        std::abort();
    }
    __atomic_store_n(&metaCallTable, table, __ATOMIC_RELAXED);
    return true;
}

ORVELLE_UNINSTRUMENTED void* sharedBlockOf(const void* copy)
{
    return *static_cast<void* const*>(copy);
}

// Closes the innermost deliveries whose events are freed.
ORVELLE_UNINSTRUMENTED void closeDestroyedCalls()
{
    while (callDepth > 0 && calls[callDepth - 1].destroyed) {
        ReturnWatch::close(calls[callDepth - 1]);
        --callDepth;
    }
}

// Receiving thread: a function of ours returned to Qt during the delivery.
ORVELLE_UNINSTRUMENTED void returnedToQt(ReturnWatch& watch)
{
    auto& call = static_cast<QueuedCall&>(watch);
    if (call.destroyed) {
        closeDestroyedCalls();
        return;
    }
    if (call.dropping)
        return;
    for (int i = 0; i < call.copyCount; ++i) {
        if (void* const shared = sharedBlockOf(call.copies[i]))
            __tsan_release(shared);
    }
}

} // namespace

ORVELLE_UNINSTRUMENTED void QueuedArguments::watchDelivery(QEvent* event)
{
    closeDestroyedCalls();
    if (!event || callDepth == deepestNesting || !isQueuedMetaCall(event))
        return;
    const auto* const layout = static_cast<const MetaCallLayout*>(event);
    const int count = layout->argumentCount;
    if (count <= 1)
        return;
    if (count <= 3 && static_cast<const void*>(layout->arguments) != layout->preallocated) {
        std::fprintf(stderr, "Thread sanitizer hooks: QMetaCallEvent is not laid out as in Qt 6.4\n");
        std::abort();
    }
    const auto* const types = reinterpret_cast<const QMetaType*>(layout->arguments + count);
    QueuedCall& call = calls[callDepth];
    call.copyCount = 0;
    for (int i = 1; i < count && call.copyCount < mostArguments; ++i) {
        if (layout->arguments[i] && startsWithSharedBlock(types[i]))
            call.copies[call.copyCount++] = layout->arguments[i];
    }
    if (call.copyCount == 0)
        return;
    call.event = event;
    call.dropping = false;
    call.destroyed = false;
    call.returned = &returnedToQt;
    ReturnWatch::open(call);
    ++callDepth;
}

ORVELLE_UNINSTRUMENTED void QueuedArguments::noteFreed(const void* block)
{
    for (int level = callDepth - 1; level >= 0; --level) {
        QueuedCall& call = calls[level];
        if (block == call.event) {
            // Any delivery still open above it is over too.
            for (int above = level; above < callDepth; ++above)
                calls[above].destroyed = true;
            return;
        }
    }
    if (callDepth == 0)
        return;
    QueuedCall& call = calls[callDepth - 1];
    if (call.dropping || call.destroyed)
        return;
    for (int i = 0; i < call.copyCount; ++i) {
        if (block == call.copies[i] || block == sharedBlockOf(call.copies[i])) {
            call.dropping = true;
            return;
        }
    }
}
