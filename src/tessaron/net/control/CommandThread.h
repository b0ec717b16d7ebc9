#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tessaron {

// One thread that runs posted tasks one at a time, in the order they were posted. The control
// server runs its JSON-RPC commands and everything else that calls the facade here, so that a
// long command never holds up its network thread (which keeps reading and answering pings).
class CommandThread {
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
    // Lets the running task finish, drops the tasks still waiting and joins the thread. Never from
    // a task.
    void stop();
    bool isRunning() const;

private:
    void run();

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<Task> tasks;
    bool accepting = false;
    std::thread thread;
};

} // namespace tessaron
