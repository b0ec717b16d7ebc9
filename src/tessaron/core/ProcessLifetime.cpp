#include "tessaron/core/ProcessLifetime.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
extern void* __dso_handle;
int __real___cxa_atexit(void (*function)(void*), void* argument, void* dso);

// Every static of the library registers its destructor through this (--wrap=__cxa_atexit): none
// is registered, so none runs while threads still use the object.
__attribute__((visibility("hidden"))) int __wrap___cxa_atexit(void (*)(void*), void*, void*) { return 0; }
}

namespace tessaron {

namespace {

void runHook(void* hook) { reinterpret_cast<void (*)()>(hook)(); }

} // namespace

void ProcessLifetime::runAtExit(void (*hook)()) {
    if (__real___cxa_atexit(&runHook, reinterpret_cast<void*>(hook), &__dso_handle) != 0) {
        std::fputs("[ProcessLifetime] Could not register an exit hook.\n", stderr);
    }
}

} // namespace tessaron
