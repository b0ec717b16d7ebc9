#include "tessaron/net/control/CommandThread.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

CommandThread::CommandThread() : shared(std::make_shared<Queue>(nullptr)) {}

CommandThread::~CommandThread() {
    stop();
}

std::shared_ptr<CommandThread::Queue> CommandThread::createQueue(std::function<void()> relief) {
    return std::make_shared<Queue>(std::move(relief));
}

std::shared_ptr<CommandThread::Queue> CommandThread::createQueue(websocket::WebSocketServerSession& session) {
    const std::weak_ptr<websocket::WebSocketServerSession> weak = session.weak_from_this();
    auto queue = std::make_shared<Queue>(
        [weak] {
            if (auto held = weak.lock()) {
                held->releaseReading();
            }
        },
        [weak] {
            const auto held = weak.lock();
            return held && held->awaitQueueRoom();
        });
    // The session owns its handler, which owns the queue; the queue holds the session weakly.
    session.setQueueRoomHandler([this, queue] { resume(queue); });
    return queue;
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
    append(shared, std::move(task), 0, true);
}

bool CommandThread::post(const std::shared_ptr<Queue>& queue, Task task, std::size_t size, bool keep) {
    return append(queue, std::move(task), size, true, keep);
}

void CommandThread::postHeld(Task task) {
    append(shared, std::move(task), 0, false);
}

bool CommandThread::postHeld(const std::shared_ptr<Queue>& queue, Task task, std::size_t size, bool keep) {
    return append(queue, std::move(task), size, false, keep);
}

bool CommandThread::append(const std::shared_ptr<Queue>& queue, Task task, std::size_t size, bool wakeIdle, bool keep) {
    bool wake = false;
    bool reachedCap = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accepting || queue->closed) {
            return false;
        }
        queue->entries.push_back(Waiting{std::move(task), size, keep});
        queue->bytes += size;
        if (!queue->awaitingRoom) {
            makeReady(queue);
        }
        if (queue->relief && !queue->full &&
            (queue->entries.size() >= maxQueuedTasks || queue->bytes >= maxQueuedBytes)) {
            queue->full = true;
            reachedCap = true;
        }
        // A running thread takes this task with the rest of its work: no wake-up.
        if (wakeIdle && !ready.empty()) {
            wake = idle;
            idle = false;
        }
    }
    // Outside the lock, so that the woken thread does not block on it at once.
    if (wake) {
        wakeThread();
    }
    return reachedCap;
}

// Under the mutex: a queue with tasks takes its turn after those ready now.
void CommandThread::makeReady(const std::shared_ptr<Queue>& queue) {
    if (queue->isReady || queue->entries.empty()) {
        return;
    }
    queue->isReady = true;
    ready.push_back(queue);
    if (serving != nullptr && serving != queue.get()) {
        othersWaiting = true;
    }
}

void CommandThread::resume(const std::shared_ptr<Queue>& queue) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!queue->awaitingRoom) {
            // The thread has not put it to wait yet (waitForRoom sees this).
            queue->roomArrived = true;
            return;
        }
        queue->awaitingRoom = false;
        waitingForRoom.erase(std::find(waitingForRoom.begin(), waitingForRoom.end(), queue));
        makeReady(queue);
        wake = idle && !ready.empty();
        if (wake) {
            idle = false;
        }
    }
    if (wake) {
        wakeThread();
    }
}

void CommandThread::releaseHeld() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wake = idle && !ready.empty();
        if (wake) {
            idle = false;
        }
    }
    if (wake) {
        wakeThread();
    }
}

void CommandThread::closeQueue(const std::shared_ptr<Queue>& queue, Task last) {
    std::deque<Waiting> dropped;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!accepting || queue->closed) {
            return;
        }
        queue->closed = true;
        dropped.swap(queue->entries);
        queue->bytes = 0;
        for (Waiting& waiting : dropped) {
            if (waiting.last) {
                queue->bytes += waiting.size;
                queue->entries.push_back(std::move(waiting));
            }
        }
        // Its connection reads no more: nothing to relieve.
        queue->full = false;
        if (queue->awaitingRoom) {
            queue->awaitingRoom = false;
            waitingForRoom.erase(std::find(waitingForRoom.begin(), waitingForRoom.end(), queue));
        }
        queue->entries.push_back(Waiting{std::move(last), 0, true});
        makeReady(queue);
        wake = idle;
        idle = false;
    }
    if (wake) {
        wakeThread();
    }
    // The dropped tasks (and the command texts they hold) are released here, outside the lock.
}

void CommandThread::wakeThread() {
    wakeUps.fetch_add(1);
    wakeWaiter(wakeUps);
}

void CommandThread::stop() {
    std::deque<Waiting> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        accepting = false;
        const auto dropTasks = [&dropped](const std::shared_ptr<Queue>& queue) {
            for (auto& waiting : queue->entries) {
                dropped.push_back(std::move(waiting));
            }
            queue->entries.clear();
            queue->bytes = 0;
            queue->isReady = false;
            queue->full = false;
            queue->awaitingRoom = false;
        };
        std::for_each(ready.begin(), ready.end(), dropTasks);
        std::for_each(waitingForRoom.begin(), waitingForRoom.end(), dropTasks);
        ready.clear();
        waitingForRoom.clear();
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

// Under the mutex: every task of a lone queue, or the first task of each queue when several
// wait (those with more go round again). Queues back under half their cap are relieved.
void CommandThread::takeRound(std::deque<Entry>& batch, std::vector<std::function<void()>>& reliefs) {
    const bool lone = ready.size() == 1;
    const std::size_t queues = ready.size();
    for (std::size_t i = 0; i < queues; ++i) {
        std::shared_ptr<Queue> queue = std::move(ready.front());
        ready.pop_front();
        do {
            Waiting& first = queue->entries.front();
            queue->bytes -= first.size;
            batch.push_back(Entry{std::move(first.task), first.size, queue, false, first.last});
            queue->entries.pop_front();
            batch.back().moreFollow = !queue->entries.empty();
        } while (lone && !queue->entries.empty());
        if (queue->full && queue->entries.size() <= maxQueuedTasks / 2 && queue->bytes <= maxQueuedBytes / 2) {
            queue->full = false;
            reliefs.push_back(queue->relief);
        }
        if (queue->entries.empty()) {
            queue->isReady = false;
        } else {
            ready.push_back(std::move(queue));
        }
    }
    if (lone) {
        serving = batch.front().queue.get();
        othersWaiting = false;
    } else {
        serving = nullptr;
    }
}

// Under the mutex: the batch's first count tasks, all of one queue, go back to the front of that
// queue, in their order.
void CommandThread::returnToQueue(std::deque<Entry>& batch, std::size_t count) {
    Queue& queue = *batch.front().queue;
    for (std::size_t i = count; i-- > 0;) {
        queue.bytes += batch[i].size;
        queue.entries.push_front(Waiting{std::move(batch[i].task), batch[i].size, batch[i].last});
    }
    batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
}

// Under the mutex: the rest of a lone queue's batch goes back to the front of its queue, which
// takes its turn after the queues that got work meanwhile.
void CommandThread::putBack(std::deque<Entry>& batch) {
    const std::shared_ptr<Queue> queue = batch.front().queue;
    returnToQueue(batch, batch.size());
    makeReady(queue);
}

// Under the mutex: the queue of the batch's next task has been told to wait. Its tasks in the
// batch (every one when it is served alone, else that one) go back, and it leaves the turns until
// resumed, unless it already was.
void CommandThread::waitForRoom(std::deque<Entry>& batch, bool lone) {
    const std::shared_ptr<Queue> queue = batch.front().queue;
    returnToQueue(batch, lone ? batch.size() : 1);
    // A queue closed meanwhile waits for nothing: its last task runs, the rest is skipped.
    if (std::exchange(queue->roomArrived, false) || queue->closed) {
        makeReady(queue);
        return;
    }
    if (queue->isReady) {
        // Its later tasks had gone round again.
        queue->isReady = false;
        ready.erase(std::find(ready.begin(), ready.end(), queue));
    }
    queue->awaitingRoom = true;
    waitingForRoom.push_back(queue);
}

void CommandThread::run() {
    // Replies leave from here when the socket takes them, without waking the network thread.
    websocket::WebSocketServerSession::writeFromThisThread();
    std::deque<Entry> batch;
    std::vector<std::function<void()>> reliefs;
    // Tasks per batch, averaged over the last several batches.
    double averageBatch = 1.0;
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        if (accepting && ready.empty() && averageBatch > batchingAverage) {
            // While tasks come in batches, the threads that are ready run first: on a shared
            // core, the peer reading the replies just sent and the network thread reading its
            // next commands. What they post meanwhile is taken without a wake-up, and the
            // batches stay large. One task at a time gains nothing from it.
            lock.unlock();
            ::sched_yield();
            lock.lock();
        }
        if (accepting && ready.empty()) {
            // Every connection's last reply has left; anything still held goes now.
            lock.unlock();
            replies.release();
            lock.lock();
        }
        while (accepting && ready.empty()) {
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
        takeRound(batch, reliefs);
        averageBatch += (static_cast<double>(batch.size()) - averageBatch) / 8.0;
        const bool lone = serving != nullptr;
        lock.unlock();
        for (auto& relief : reliefs) {
            relief();
        }
        reliefs.clear();
        while (!batch.empty()) {
            const std::shared_ptr<Queue>& next = batch.front().queue;
            const bool gone = next->closed.load();
            if (gone && !batch.front().last) {
                // Taken before its connection went: nobody waits for it now.
                batch.pop_front();
                continue;
            }
            if (!gone && next->mustWait && next->mustWait()) {
                // Its replies fill its connection's queue: the others go on meanwhile. Once
                // stopping, the rest is dropped with the batch instead.
                lock.lock();
                const bool stopping = !accepting;
                if (!stopping) {
                    waitForRoom(batch, lone);
                }
                lock.unlock();
                if (stopping) {
                    break;
                }
                continue;
            }
            // What a task sends waits while more of its connection's tasks follow, then leaves
            // with theirs.
            websocket::HeldWrites::holdOnThisThread(batch.front().moreFollow ? &replies : nullptr);
            runTask(batch.front().task);
            batch.pop_front();
            if (!accepting) {
                // stop drops what still waits, this batch's rest included.
                break;
            }
            if (lone && !batch.empty() && othersWaiting.load(std::memory_order_relaxed)) {
                // Another connection has work: this one's rest waits for its next turn.
                lock.lock();
                putBack(batch);
                lock.unlock();
            }
        }
        websocket::HeldWrites::holdOnThisThread(nullptr);
        batch.clear();
        lock.lock();
        serving = nullptr;
    }
}

void CommandThread::runTask(Task& task) {
    try {
        task();
    } catch (const std::exception& exception) {
        Logger::error("[TessaronServer] Command failed: " + logSafe(exception.what()));
    } catch (...) {
        Logger::error("[TessaronServer] Command failed.");
    }
    task = nullptr;
}

} // namespace tessaron
