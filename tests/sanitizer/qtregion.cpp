// Linked into every program of the thread sanitizer's build, and only there.
//
// The sanitizer's compiler calls __tsan_func_entry and __tsan_func_exit at the entry and exit of
// every function of ours; the definitions here come first, note whether a function of ours runs
// inside a QtRegion and when one returns to Qt under a ReturnWatch, and hand on to the sanitizer's.
// Nothing here is instrumented itself.

#include "qtregion.h"
#include "returnwatch.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
void __tsan_func_entry(void* callerPc);
void __tsan_func_exit();
}

#define ORVELLE_UNINSTRUMENTED __attribute__((no_sanitize_thread, noinline))

namespace {

// Per thread, without a constructor (read at every function entry).
struct RegionMarks
{
    bool inQt;        // inside a QtRegion
    int framesOfOurs; // functions of ours running under it, entered from Qt
};
thread_local RegionMarks regionMarks;

using FuncEntry = void (*)(void*);
using FuncExit = void (*)();
FuncEntry sanitizerFuncEntry = nullptr;
FuncExit sanitizerFuncExit = nullptr;

// Before any instrumented code of the program runs: the sanitizer's allocation hooks, installed
// later, run instrumented code that must find these already.
ORVELLE_UNINSTRUMENTED void* sanitizerFunction(const char* name)
{
    void* const found = ::dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "Thread sanitizer hooks: %s is not defined after the program\n", name);
        std::abort();
    }
    return found;
}

ORVELLE_UNINSTRUMENTED void findSanitizerFunctions()
{
    sanitizerFuncEntry = reinterpret_cast<FuncEntry>(sanitizerFunction("__tsan_func_entry"));
    sanitizerFuncExit = reinterpret_cast<FuncExit>(sanitizerFunction("__tsan_func_exit"));
}

__attribute__((constructor(101), no_sanitize_thread)) void findSanitizerFunctionsFirst()
{
    findSanitizerFunctions();
}

} // namespace

ORVELLE_UNINSTRUMENTED QtRegion::QtRegion()
    : outerInQt(regionMarks.inQt), outerFramesOfOurs(regionMarks.framesOfOurs)
{
    regionMarks.inQt = true;
    regionMarks.framesOfOurs = 0;
    __tsan_ignore_thread_begin();
}

ORVELLE_UNINSTRUMENTED QtRegion::~QtRegion()
{
    // A function of ours left by an exception leaves its count behind: the region ends anyway.
    if (regionMarks.framesOfOurs == 0)
        __tsan_ignore_thread_end();
    regionMarks.inQt = outerInQt;
    regionMarks.framesOfOurs = outerFramesOfOurs;
}

extern "C" ORVELLE_UNINSTRUMENTED void __tsan_func_entry(void* callerPc)
{
    if (!sanitizerFuncEntry)
        findSanitizerFunctions();
    sanitizerFuncEntry(callerPc);
    ReturnWatch::frameEntered();
    if (regionMarks.inQt && regionMarks.framesOfOurs++ == 0)
        __tsan_ignore_thread_end();
}

extern "C" ORVELLE_UNINSTRUMENTED void __tsan_func_exit()
{
    if (!sanitizerFuncExit)
        findSanitizerFunctions();
    ReturnWatch::frameLeft();
    if (regionMarks.inQt && --regionMarks.framesOfOurs == 0)
        __tsan_ignore_thread_begin();
    sanitizerFuncExit();
}
