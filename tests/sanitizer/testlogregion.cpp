// Linked into every program of the thread sanitizer's build, and only there.
//
// QtTest prints a message logged on any thread with the names of the test function and row that
// the test thread set. Between the two, the only order goes through what the test changed (files,
// and the kernel's events about them), which the sanitizer cannot see. QtTest's message handler,
// installed through the function below, runs inside a QtRegion: what QtTest itself reads, writes,
// allocates and frees while it prints (its names, the text Qt made of the message) is left
// unrecorded, the locks it takes still order, and a handler of ours is recorded as usual.

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include <QtGlobal>

#include "nextfunction.h"
#include "qtregion.h"

namespace {

using Install = QtMessageHandler (*)(QtMessageHandler);
NextFunction<Install> nextInstall("_Z22qInstallMessageHandlerPFv9QtMsgTypeRK18QMessageLogContextRK7QStringE");

// QtTest's handler, once it installed it. Relaxed: every thread finds the same address.
std::atomic<QtMessageHandler> testHandler{nullptr};

bool isQtTestHandler(QtMessageHandler handler)
{
    Dl_info info = {};
    return handler && ::dladdr(reinterpret_cast<void*>(handler), &info) != 0 && info.dli_fname &&
           std::strstr(info.dli_fname, "libQt6Test.so") != nullptr;
}

// Any thread that logs while QtTest's handler is installed.
void printUnrecorded(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QtMessageHandler handler = testHandler.load(std::memory_order_relaxed);
    const QtRegion region;
    handler(type, context, message);
}

} // namespace

QtMessageHandler qInstallMessageHandler(QtMessageHandler handler)
{
    if (isQtTestHandler(handler)) {
        testHandler.store(handler, std::memory_order_relaxed);
        handler = &printUnrecorded;
    }
    return nextInstall.get()(handler);
}
