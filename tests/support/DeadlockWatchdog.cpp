/*
 * Runs a call on its own thread and ends the whole process when the call does not return in time.
 */
#include "support/DeadlockWatchdog.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tessaron::test {

void expectReturns(const std::string& what, const std::function<void()>& call, std::chrono::seconds limit) {
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    if (!waitUntil([&] { return returned.load(); }, limit)) {
        ADD_FAILURE() << what << " has not returned after " << limit.count() << " s: deadlocked";
        std::fflush(stdout);
        // _Exit skips destructors. Returning here would destroy the still-joinable thread, which
        // calls std::terminate, and would leave that thread using this frame's locals. stdout is
        // flushed first because _Exit does not flush it.
        std::_Exit(1);
    }
    caller.join();
}

} // namespace tessaron::test
