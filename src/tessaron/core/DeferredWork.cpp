#include "tessaron/core/DeferredWork.h"

#include "tessaron/core/EventEmitter.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

using Tasks = std::vector<std::function<void()>>;

thread_local unsigned int openScopes = 0;
// Whether the outermost open scope on this thread is a BlockScope.
thread_local bool handsOff = false;
thread_local Tasks* pendingTasks = nullptr;

// Built on first use only, so a thread that never defers anything never allocates here.
Tasks& pending() {
    thread_local Tasks tasks;
    pendingTasks = &tasks;
    return tasks;
}

// Runs what blocks hand off, one task at a time in the order handed in. Started on first use and
// never stopped or destroyed: work may be handed off until the process ends. The queue and the
// batch trade their storage, so a hand-off reuses what the last batch grew to.
class HandOffThread {
public:
    static HandOffThread& get() {
        static auto* const instance = new HandOffThread;
        return *instance;
    }

    void hand(Tasks& tasks) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (auto& task : tasks) {
                queue.push_back(std::move(task));
            }
        }
        tasks.clear();
        wake.notify_one();
    }

private:
    HandOffThread() {
        queue.reserve(reservedTasks);
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run() {
        Tasks batch;
        batch.reserve(reservedTasks);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !queue.empty(); });
                batch.swap(queue);
            }
            for (auto& task : batch) {
                task();
            }
            batch.clear();
        }
    }

    static constexpr std::size_t reservedTasks = 16;

    std::mutex mutex;
    std::condition_variable wake;
    Tasks queue;
};

} // namespace

DeferredWork::Scope::Scope() noexcept {
    if (openScopes++ == 0) {
        handsOff = false;
    }
}

DeferredWork::Scope::Scope(HandOff) noexcept {
    if (openScopes++ == 0) {
        handsOff = true;
    }
}

DeferredWork::Scope::~Scope() {
    if (openScopes > 1 || pendingTasks == nullptr || pendingTasks->empty()) {
        --openScopes;
        return;
    }
    if (handsOff && !EventEmitter::isEmittingOnThisThread()) {
        HandOffThread::get().hand(*pendingTasks);
        --openScopes;
        return;
    }
    // Still counted as open while the tasks run, so work they hand in waits for this loop.
    while (!pendingTasks->empty()) {
        Tasks tasks = std::move(*pendingTasks);
        pendingTasks->clear();
        for (auto& task : tasks) {
            // Inside an emission the emitter may be this work's subject: after the emission.
            EventEmitter::runAfterEmissions(std::move(task));
        }
    }
    --openScopes;
}

DeferredWork::BlockScope::BlockScope() noexcept : Scope(HandOff{}) {}

void DeferredWork::runLater(std::function<void()> task) {
    if (openScopes == 0) {
        EventEmitter::runAfterEmissions(std::move(task));
        return;
    }
    pending().push_back(std::move(task));
}

void DeferredWork::startHandOffThread() { HandOffThread::get(); }

bool DeferredWork::isInsideScope() noexcept { return openScopes > 0 || EventEmitter::isEmittingOnThisThread(); }

} // namespace tessaron
