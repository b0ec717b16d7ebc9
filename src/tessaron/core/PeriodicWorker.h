#pragma once

#include "tessaron/core/Export.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron {

// Runs one task on a thread of its own, once or again and again with a fixed pause between the
// end of one run and the start of the next, until stopped.
//
// Threads: start() and stop() belong to the owning thread (not guarded against each other). The
// task runs on the worker thread only, never concurrently with itself; an exception it throws is
// logged and counts as a finished run. stop() sets the stop flag under `mutex` and wakes the
// pause, so it never waits out an interval, but it does wait for a run already under way. Called
// from inside the task, stop() only sets the flag: the loop ends after that run, and the owner's
// next stop() (or the destructor) joins the thread.
class TESSARON_API PeriodicWorker {
public:
    // Runs the task once per start.
    explicit PeriodicWorker(std::function<void()> task);
    // An interval of zero (or less) runs the task once per start.
    PeriodicWorker(std::chrono::milliseconds interval, std::function<void()> task);
    ~PeriodicWorker();

    PeriodicWorker(const PeriodicWorker&) = delete;
    PeriodicWorker& operator=(const PeriodicWorker&) = delete;

    // Starts the thread unless the worker is running. A run-once worker counts as running after
    // its task has finished, until stop().
    void start();
    // Requests the stop, wakes the pause and joins the thread; nothing when not running.
    void stop();

private:
    void run();
    void runTaskOnce();

    const std::chrono::milliseconds intervalMs;
    std::function<void()> task;
    std::thread thread;
    std::condition_variable condition;
    std::mutex mutex;  // orders stopRequested against the pause, and the handle against the task
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
};

} // namespace tessaron
