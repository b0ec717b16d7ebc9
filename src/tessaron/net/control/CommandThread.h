#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/HeldWrites.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron {

namespace websocket {
class WebSocketServerSession;
}

// One thread that runs posted tasks one at a time. The control server runs its JSON-RPC commands
// and everything else that calls the facade here, so that a long command never holds up its
// network thread (which keeps reading and answering pings).
//
// Each connection posts to a queue of its own, whose tasks run in the order posted; the queues
// take turns, so that a connection that floods the thread with commands delays another's by a
// command or two, not by its whole backlog. Work of no connection (the asset routes) shares one
// more queue. A connection's queue reports when it holds maxQueuedTasks tasks or maxQueuedBytes
// of them (the poster then stops reading that connection) and calls the queue's relief once it
// is back under half of both. A queue made for a server session also waits, without a turn,
// while its replies fill the session's queue to its high-water mark, until they have half
// drained: what one connection's commands hold is then their text, the mark and one reply.
//
// The thread takes the tasks at hand at once (every waiting task of a lone queue, or one of each
// queue when several wait) and is woken only when it has gone idle, so that tasks posted while it
// works cost the poster no wake-up and the thread no trip through the lock. A lone queue's batch
// ends early when another queue gets work. The data messages its tasks send to server sessions
// leave from this thread, when the socket takes them: a connection's replies wait while more of
// its tasks follow, then leave together, or earlier when that runs long (HeldWrites), so that
// none waits for a later long task.
class TESSARON_API CommandThread {
public:
    using Task = std::function<void()>;
    class Queue;
    // 64 commands or 1 MiB of command text per connection: plenty for any client that waits for
    // its replies, while 100 connections at the cap hold little.
    static constexpr std::size_t maxQueuedTasks = 64;
    static constexpr std::size_t maxQueuedBytes = 1048576;

    CommandThread();
    // stop.
    ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // A connection's queue; relief runs on this thread (or the one that stops it).
    std::shared_ptr<Queue> createQueue(std::function<void()> relief);
    // The queue of the commands of a server session: its relief resumes the session's reading
    // (releaseReading), and its next task waits while the session's queue is at its high-water
    // mark (WebSocketServerSession::awaitQueueRoom). Set up before the connection opens; this
    // thread must outlive the session's server, whose io thread resumes the queue.
    std::shared_ptr<Queue> createQueue(websocket::WebSocketServerSession& session);

    // Starts the thread unless it runs.
    void start();
    // Any thread. Dropped (and released on the calling thread) unless the thread runs. A task's
    // exception is logged and the next task runs. The queue's forms answer true when the queue
    // has just reached its cap: its relief follows once the queue is back under half of it.
    // keep: the task runs even once its connection has gone (a kept command needs it done).
    void post(Task task);
    bool post(const std::shared_ptr<Queue>& queue, Task task, std::size_t size = 0, bool keep = false);
    // As post, but an idle thread is not woken before releaseHeld: a poster with several tasks
    // at hand hands them over with one wake-up.
    void postHeld(Task task);
    // keep: the task runs even once its connection has gone (it frees what the connection held).
    bool postHeld(const std::shared_ptr<Queue>& queue, Task task, std::size_t size = 0, bool keep = false);
    void releaseHeld();
    // The connection of the queue has gone: its waiting tasks are dropped (released on the
    // calling thread, outside the lock), those of the running batch skipped, but for the kept
    // ones, and last runs after them and the task running now, whose connection is gone too;
    // later posts to the queue are dropped.
    void closeQueue(const std::shared_ptr<Queue>& queue, Task last);
    // Lets the running task finish, drops the tasks still waiting and joins the thread. Never from
    // a task.
    void stop();
    bool isRunning() const;

private:
    struct Waiting {
        Task task;
        std::size_t size = 0;
        // closeQueue's last task or a kept one: it runs though its queue is closed.
        bool last = false;
    };
    // A task taken for a batch.
    struct Entry {
        Task task;
        std::size_t size = 0;
        std::shared_ptr<Queue> queue;
        // More of its queue's tasks follow it: what it sends is held for them.
        bool moreFollow = false;
        bool last = false;
    };

    bool append(const std::shared_ptr<Queue>& queue, Task task, std::size_t size, bool wakeIdle, bool keep = false);
    void takeRound(std::deque<Entry>& batch, std::vector<std::function<void()>>& reliefs);
    void returnToQueue(std::deque<Entry>& batch, std::size_t count);
    void putBack(std::deque<Entry>& batch);
    void waitForRoom(std::deque<Entry>& batch, bool lone);
    // Any thread, once after the queue's wait answered true (the session's queue room handler).
    void resume(const std::shared_ptr<Queue>& queue);
    void makeReady(const std::shared_ptr<Queue>& queue);
    void run();
    void runTask(Task& task);
    void wakeThread();

    mutable std::mutex mutex;
    // The idle thread sleeps until this changes. A plain futex word rather than a condition
    // variable: waking from one leaves the mutex marked contended, which costs one more system
    // call per wake-up.
    std::atomic<std::uint32_t> wakeUps{0};
    // The queues with tasks, in turn order.
    std::deque<std::shared_ptr<Queue>> ready;
    // The queues whose sessions have no room for their replies, out of turn until resumed.
    std::vector<std::shared_ptr<Queue>> waitingForRoom;
    const std::shared_ptr<Queue> shared;
    // The queue whose lone batch runs; another queue's first task sets othersWaiting.
    const Queue* serving = nullptr;
    std::atomic<bool> othersWaiting{false};
    // Written under the mutex; the thread also reads it between the tasks of a batch.
    std::atomic<bool> accepting{false};
    // The thread waits for tasks: the next post wakes it.
    bool idle = false;
    std::thread thread;
    // The longest a finished task's message waits for the rest of its connection's tasks.
    static constexpr std::chrono::microseconds longestReplyHold{2000};
    websocket::HeldWrites replies{longestReplyHold};
};

// One connection's tasks; guarded by its thread's mutex.
class CommandThread::Queue {
public:
    explicit Queue(std::function<void()> relief, std::function<bool()> mustWait = {})
        : relief(std::move(relief)), mustWait(std::move(mustWait)) {}

private:
    friend class CommandThread;
    std::deque<Waiting> entries;
    std::size_t bytes = 0;
    // In the thread's ready list.
    bool isReady = false;
    // Reported at its cap and not relieved since.
    bool full = false;
    // In waitingForRoom.
    bool awaitingRoom = false;
    // Resumed before the thread had put it to wait: it need not.
    bool roomArrived = false;
    // Its connection has gone (closeQueue); also read by the thread between the tasks of a batch.
    std::atomic<bool> closed{false};
    const std::function<void()> relief;
    // Asked on the thread, without its mutex, before each task: true when the task must wait
    // for resume.
    const std::function<bool()> mustWait;
};

} // namespace tessaron
