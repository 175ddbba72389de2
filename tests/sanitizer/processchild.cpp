// Linked into every program of the thread sanitizer's build, and only there.
//
// QProcess starts its child with clone(CLONE_VM | CLONE_VFORK): the child runs in the parent's
// memory until it executes the program. The sanitizer's clone wrapper treats every clone as a
// fork and, in the child, switches off the recording of the thread that forked (as it must after
// forking a multi-threaded process): in shared memory that is the parent thread itself, which then
// stays unrecorded for the rest of its life, its accesses unchecked and its hand-offs lost. A
// clone that shares the memory goes straight to the C library here; the parent thread is suspended
// until the child executes, and the child runs Qt's code only, which the sanitizer does not
// record anyway. Any other clone goes to the sanitizer as before.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

#include "nextfunction.h"

namespace {

using Clone = int (*)(int (*)(void*), void*, int, void*, ...);

// The sanitizer's wrapper, next after the program.
NextFunction<Clone> sanitizerClone("clone");

// The C library's own, past the sanitizer.
Clone libraryClone()
{
    void* const library = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return library ? reinterpret_cast<Clone>(::dlsym(library, "clone")) : nullptr;
}

// Resolved before any thread can start a process.
const Clone sharedMemoryClone = libraryClone();

} // namespace

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    // The optional arguments, read as the C library's wrapper reads them: it ignores those the flags
    // do not ask for.
    va_list optional;
    va_start(optional, argument);
    pid_t* const parentThreadId = va_arg(optional, pid_t*);
    void* const threadStorage = va_arg(optional, void*);
    pid_t* const childThreadId = va_arg(optional, pid_t*);
    va_end(optional);
    const Clone chosen = (flags & CLONE_VM) && sharedMemoryClone ? sharedMemoryClone : sanitizerClone.get();
    return chosen(function, stack, flags, argument, parentThreadId, threadStorage, childThreadId);
}
