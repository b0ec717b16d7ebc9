#include "tessaron/core/DeferredWork.h"

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/ProcessLifetime.h"
#include "tessaron/core/ThreadTaskList.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

using Tasks = ThreadTaskList::Tasks;

thread_local unsigned int openScopes = 0;
// Whether the outermost open scope on this thread is a BlockScope.
thread_local bool handsOff = false;
// Made on first use only, so a thread that never defers anything never allocates here; usable
// also from a host's static destructors, after the thread_local objects of the exiting thread.
thread_local ThreadTaskList pendingTasks;

// Trivially destroyed: read by the hand-off thread while the statics go.
std::atomic<bool> exitGaveUp{false};
// The exit's bound, 10 s unless a test sets it.
std::atomic<std::chrono::milliseconds::rep> exitWaitMilliseconds{10000};

// Runs what blocks hand off, one task at a time in the order handed in. Started on first use and
// never destroyed, so a block may hand work in at any time, also during the process's exit. The
// queue and the batch trade their storage, so a hand-off reuses what the last batch grew to.
//
// At exit: the tasks delete engines, which use statics of the host (its log destination, its store
// delegates; the library's own are never destroyed). Before the statics built earlier than the
// thread are destroyed, the thread finishes its running task and its queue (drain), and work
// handed in from then on is dropped.
class HandOffThread {
public:
    static HandOffThread& get() {
        static HandOffThread* const instance = start();
        return *instance;
    }

    void hand(Tasks& tasks) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!closed) {
                for (auto& task : tasks) {
                    queue.push_back(std::move(task));
                }
            }
        }
        tasks.clear();
        wake.notify_one();
    }

private:
    // Registered after the thread is made, the drain runs at exit before the statics built before
    // it are destroyed.
    static HandOffThread* start() {
        auto* const made = new HandOffThread;
        ProcessLifetime::runAtExit([] { get().close(); });
        return made;
    }

    HandOffThread() {
        queue.reserve(reservedTasks);
        worker = std::thread([this] { run(); });
        id = worker.get_id();
    }

    void run() {
        Tasks batch;
        batch.reserve(reservedTasks);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !queue.empty() || closed; });
                if (queue.empty()) {
                    finished = true;
                    done.notify_all();
                    return;
                }
                batch.swap(queue);
            }
            for (auto& task : batch) {
                if (exitGaveUp.load()) {
                    break;  // the statics the tasks use are going
                }
                task();
            }
            batch.clear();
        }
    }

    // Drops later work and waits for the running task and the queue, but never for good: a task
    // may be stuck (closing a stream on a sound server that died), and the tasks take the control
    // lock and may wait for an engine's block, which an exiting thread inside a scope (a facade
    // call, an emission, a block) holds back for good. After the wait the thread is left to the
    // process's end, to start no further task; a task that held it up by waiting (for the control
    // lock) drops its work once it is through (hasExitGivenUp).
    void close() {
        std::unique_lock<std::mutex> lock(mutex);
        closed = true;
        wake.notify_one();
        if (std::this_thread::get_id() == id) {
            worker.detach();
            return;
        }
        const std::chrono::milliseconds exitWait(exitWaitMilliseconds.load());
        const std::chrono::milliseconds bound =
            DeferredWork::isInsideScope() ? std::min<std::chrono::milliseconds>(exitWaitInsideScope, exitWait) : exitWait;
        done.wait_for(lock, bound, [this] { return finished; });
        const bool ended = finished;
        if (!ended) {
            exitGaveUp.store(true);
        }
        lock.unlock();
        if (ended) {
            worker.join();
        } else {
            worker.detach();
        }
    }

    static constexpr std::size_t reservedTasks = 16;
    static constexpr std::chrono::seconds exitWaitInsideScope{2};

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    Tasks queue;
    bool closed = false;
    bool finished = false;
    std::thread worker;
    std::thread::id id;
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
    Tasks* const pending = pendingTasks.find();
    if (openScopes > 1 || pending == nullptr || pending->empty()) {
        --openScopes;
        return;
    }
    if (handsOff && !EventEmitter::isEmittingOnThisThread()) {
        HandOffThread::get().hand(*pending);
        pendingTasks.release();
        --openScopes;
        return;
    }
    // Still counted as open while the tasks run, so work they hand in waits for this loop.
    while (!pending->empty()) {
        Tasks tasks = std::move(*pending);
        pending->clear();
        for (auto& task : tasks) {
            // Inside an emission the emitter may be this work's subject: after the emission.
            EventEmitter::runAfterEmissions(std::move(task));
        }
    }
    pendingTasks.release();
    --openScopes;
}

DeferredWork::BlockScope::BlockScope() noexcept : Scope(HandOff{}) {}

void DeferredWork::runLater(std::function<void()> task) {
    if (openScopes == 0) {
        EventEmitter::runAfterEmissions(std::move(task));
        return;
    }
    pendingTasks.get().push_back(std::move(task));
}

void DeferredWork::handOff(std::function<void()> task) {
    Tasks tasks;
    tasks.push_back(std::move(task));
    HandOffThread::get().hand(tasks);
}

void DeferredWork::startHandOffThread() { HandOffThread::get(); }

bool DeferredWork::isInsideScope() noexcept { return openScopes > 0 || EventEmitter::isEmittingOnThisThread(); }

bool DeferredWork::hasExitGivenUp() noexcept { return exitGaveUp.load(); }

void DeferredWork::setExitWait(std::chrono::milliseconds bound) noexcept { exitWaitMilliseconds.store(bound.count()); }

} // namespace tessaron
