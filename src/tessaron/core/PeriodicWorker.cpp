#include "tessaron/core/PeriodicWorker.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"

#include <exception>
#include <utility>

namespace tessaron {

PeriodicWorker::PeriodicWorker(std::function<void()> task) : PeriodicWorker(std::chrono::milliseconds(0), std::move(task)) {}

PeriodicWorker::PeriodicWorker(std::chrono::milliseconds interval, std::function<void()> task)
    : intervalMs(interval), task(std::move(task)) {}

PeriodicWorker::~PeriodicWorker() {
    stop();
}

void PeriodicWorker::start() {
    if (running) {
        return;
    }
    // Under the mutex, so a task that calls stop() at once sees its own thread's handle.
    std::lock_guard<std::mutex> lock(mutex);
    stopRequested = false;
    running = true;
    thread = std::thread([this] { run(); });
}

void PeriodicWorker::stop() {
    if (!running) {
        return;
    }
    bool calledFromTask = false;
    {
        // Set under the mutex so the flag cannot change between the pause's test and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        calledFromTask = std::this_thread::get_id() == thread.get_id();
    }
    condition.notify_one();
    if (calledFromTask) {
        return;  // the thread cannot join itself; the owner's stop() will
    }
    if (thread.joinable()) {
        thread.join();
    }
    running = false;
}

void PeriodicWorker::runTaskOnce() {
    try {
        task();
    } catch (const std::exception& error) {
        Logger::error("[PeriodicWorker] Task failed: " + logSafe(error.what()));
    } catch (...) {
        Logger::error("[PeriodicWorker] Task failed with an unknown exception.");
    }
}

void PeriodicWorker::run() {
    if (intervalMs.count() <= 0) {
        runTaskOnce();
        return;
    }
    while (!stopRequested) {
        runTaskOnce();
        std::unique_lock<std::mutex> lock(mutex);
        const auto deadline = std::chrono::steady_clock::now() + intervalMs;
        condition.wait_until(lock, deadline, [this] { return stopRequested.load(); });
    }
}

} // namespace tessaron
