#include "tessaron/net/control/CommandThread.h"

#include "tessaron/core/Logger.h"

#include <exception>
#include <string>
#include <utility>

namespace tessaron {

CommandThread::~CommandThread() {
    stop();
}

void CommandThread::start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (accepting) {
        return;
    }
    accepting = true;
    thread = std::thread([this] { run(); });
}

void CommandThread::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (accepting) {
            tasks.push_back(std::move(task));
            wakeUp.notify_one();
            return;
        }
    }
    // task is released here, outside the lock.
}

void CommandThread::stop() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        accepting = false;
        dropped.swap(tasks);
        wakeUp.notify_one();
    }
    if (thread.joinable()) {
        thread.join();
    }
    // The dropped tasks (and whatever they hold) are released after the thread has ended.
}

bool CommandThread::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return accepting;
}

void CommandThread::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wakeUp.wait(lock, [this] { return !accepting || !tasks.empty(); });
        if (!accepting) {
            return;
        }
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& exception) {
            Logger::error(std::string("[TessaronServer] Command failed: ") + exception.what());
        } catch (...) {
            Logger::error("[TessaronServer] Command failed.");
        }
        task = nullptr;
        lock.lock();
    }
}

} // namespace tessaron
