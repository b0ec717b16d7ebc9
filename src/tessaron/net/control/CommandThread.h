#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/HeldWrites.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron {

// One thread that runs posted tasks one at a time, in the order they were posted. The control
// server runs its JSON-RPC commands and everything else that calls the facade here, so that a
// long command never holds up its network thread (which keeps reading and answering pings).
// The thread takes every waiting task at once and is woken only when it has gone idle, so that
// tasks posted while it works cost the poster no wake-up and the thread no trip through the lock.
// The data messages its tasks send to server sessions leave from this thread, when the socket
// takes them: each connection's share of a batch together once the batch is done, or earlier
// when the batch runs long (HeldWrites), so that none waits for a later long task.
class TESSARON_API CommandThread {
public:
    using Task = std::function<void()>;

    CommandThread() = default;
    // stop.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Starts the thread unless it runs.
    void start();
    // Any thread. Dropped (and released on the calling thread) unless the thread runs. A task's
    // exception is logged and the next task runs.
    void post(Task task);
    // As post, but an idle thread is not woken before releaseHeld: a poster with several tasks
    // at hand hands them over with one wake-up.
    void postHeld(Task task);
    void releaseHeld();
    // Lets the running task finish, drops the tasks still waiting and joins the thread. Never from
    // a task.
    void stop();
    bool isRunning() const;

private:
    void run();
    void runTask(Task& task);
    void wakeThread();

    mutable std::mutex mutex;
    // The idle thread sleeps until this changes. A plain futex word rather than a condition
    // variable: waking from one leaves the mutex marked contended, which costs one more system
    // call per wake-up.
    std::atomic<std::uint32_t> wakeUps{0};
    std::deque<Task> tasks;
    // Written under the mutex; the thread also reads it between the tasks of a batch.
    std::atomic<bool> accepting{false};
    // The thread waits for tasks: the next post wakes it.
    bool idle = false;
    std::thread thread;
    // The longest a finished task's message waits for the rest of its batch.
    static constexpr std::chrono::microseconds longestReplyHold{2000};
    websocket::HeldWrites replies{longestReplyHold};
};

} // namespace tessaron
