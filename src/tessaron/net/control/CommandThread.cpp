#include "tessaron/net/control/CommandThread.h"

#include "tessaron/core/Logger.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

namespace tessaron {
namespace {

// Above this average the command thread yields before it sleeps (see run).
constexpr double batchingAverage = 1.1;

// Returns once the word differs from seen, or at once when it already does; may return early.
void waitWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wakeWaiter(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word is 32 bits");

CommandThread::~CommandThread() {
    stop();
}

void CommandThread::start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (accepting) {
        return;
    }
    replies.start();
    accepting = true;
    thread = std::thread([this] { run(); });
}

void CommandThread::post(Task task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accepting) {
            return;
        }
        tasks.push_back(std::move(task));
        // A running thread takes this task with the rest of its batch: no wake-up.
        wake = idle;
        idle = false;
    }
    // Outside the lock, so that the woken thread does not block on it at once.
    if (wake) {
        wakeThread();
    }
}

void CommandThread::postHeld(Task task) {
    std::lock_guard<std::mutex> lock(mutex);
    if (accepting) {
        tasks.push_back(std::move(task));
    }
}

void CommandThread::releaseHeld() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = idle && !tasks.empty();
        if (wake) {
            idle = false;
        }
    }
    if (wake) {
        wakeThread();
    }
}

void CommandThread::wakeThread() {
    wakeUps.fetch_add(1);
    wakeWaiter(wakeUps);
}

void CommandThread::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        accepting = false;
        dropped.swap(tasks);
    }
    wakeThread();
    if (thread.joinable()) {
        thread.join();
    }
    // What finished tasks sent still leaves.
    replies.stop();
    // The dropped tasks (and whatever they hold) are released after the thread has ended.
}

bool CommandThread::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accepting;
}

void CommandThread::run() {
    // Replies leave from here when the socket takes them, without waking the network thread.
    websocket::WebSocketServerSession::writeFromThisThread();
    std::deque<Task> batch;
    // Tasks per batch, averaged over the last several batches.
    double averageBatch = 1.0;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        if (accepting && tasks.empty() && averageBatch > batchingAverage) {
            // While tasks come in batches, the threads that are ready run first: on a shared
            // core, the peer reading the replies just sent and the network thread reading its
            // next commands. What they post meanwhile is taken without a wake-up, and the
            // batches stay large. One task at a time gains nothing from it.
            lock.unlock();
            ::sched_yield();
            lock.lock();
        }
        while (accepting && tasks.empty()) {
            idle = true;
            // Read under the lock: a poster that finds the thread idle changes it only later.
            const std::uint32_t seen = wakeUps.load();
            lock.unlock();
            waitWhileEqual(wakeUps, seen);
            lock.lock();
        }
        idle = false;
        if (!accepting) {
            return;
        }
        // Everything queued so far, taken in one go; the posters keep appending meanwhile.
        batch.swap(tasks);
        averageBatch += (static_cast<double>(batch.size()) - averageBatch) / 8.0;
        lock.unlock();
        while (!batch.empty()) {
            // What a task sends waits while more of the batch follows, then leaves with the rest.
            websocket::HeldWrites::holdOnThisThread(batch.size() > 1 ? &replies : nullptr);
            runTask(batch.front());
            batch.pop_front();
            if (!accepting) {
                // stop drops what still waits, this batch's rest included.
                break;
            }
        }
        websocket::HeldWrites::holdOnThisThread(nullptr);
        replies.release();
        batch.clear();
        lock.lock();
    }
}

void CommandThread::runTask(Task& task) {
    try {
        task();
    } catch (const std::exception& exception) {
        Logger::error(std::string("[TessaronServer] Command failed: ") + exception.what());
    } catch (...) {
        Logger::error("[TessaronServer] Command failed.");
    }
    task = nullptr;
}

} // namespace tessaron
