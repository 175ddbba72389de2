#pragma once

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Thread sanitizer's build only: the definition a hook of ours hides (the next one after ours in the
// lookup order), found on first use. Not a function-local static: the sanitizer sees its guard, so
// every thread that ran a hook after the first one would count as ordered after it. Relaxed loads
// and stores order nothing; every thread finds the same address.
template <typename Function> class NextFunction
{
public:
    explicit constexpr NextFunction(const char* name) : name(name) {}

    Function get()
    {
        Function found = function.load(std::memory_order_relaxed);
        if (!found) {
            found = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
            if (!found)
                missing(name);
            function.store(found, std::memory_order_relaxed);
        }
        return found;
    }

private:
    // A Qt of another version or build lacks a symbol a hook stands in for: say which and stop,
    // rather than call through a null address.
    [[noreturn]] static void missing(const char* name)
    {
        const char* const why = ::dlerror();
        std::fprintf(stderr, "Thread sanitizer hooks: %s is not defined after the program (%s)\n", name,
                     why ? why : "no library defines it");
        std::abort();
    }

    const char* const name;
    std::atomic<Function> function{nullptr};
};
