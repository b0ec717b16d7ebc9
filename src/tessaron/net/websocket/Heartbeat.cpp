#include "tessaron/net/websocket/Heartbeat.h"

#include "tessaron/core/Precondition.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tessaron::websocket {

struct Heartbeat::Impl {
    Impl(HeartbeatConfig config, Callback ping) : config(config), pingCallback(std::move(ping)) {}

    void run();
    bool excusesLatePong(std::unique_lock<std::mutex>& lock);

    // Guarded by mutex.
    HeartbeatConfig config;
    // Set at construction, read only by the heartbeat thread.
    const Callback pingCallback;
    // Guarded by mutex.
    Callback missedPongCallback;
    Callback timeoutCallback;
    LatePongCheck latePongCheck;

    // Changed under mutex so that a waiter cannot miss the change between testing its condition
    // and going to sleep; read without it where a stale value only costs one more check.
    std::atomic<bool> running{false};
    std::atomic<std::uint32_t> missedPongs{0};
    std::atomic<bool> awaitingPong{false};

    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable wakeUp;
};

void Heartbeat::Impl::run() {
    while (running) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Before the Ping goes out, so that an immediate Pong counts.
            awaitingPong = true;
        }
        if (pingCallback) {
            pingCallback();
        }

        std::unique_lock<std::mutex> lock(mutex);
        wakeUp.wait_for(lock, config.pongTimeout, [this] { return !running || !awaitingPong; });
        if (!running) {
            return;
        }
        if (awaitingPong && !excusesLatePong(lock) && awaitingPong) {
            const std::uint32_t missed = ++missedPongs;
            Callback missedCallback = missedPongCallback;
            Callback timedOut = missed >= config.maxMissedPongs ? timeoutCallback : Callback{};
            lock.unlock();
            if (missedCallback) {
                missedCallback();
            }
            if (timedOut) {
                timedOut();
            }
            lock.lock();
        }
        // A Pong does not end this wait.
        wakeUp.wait_for(lock, config.interval, [this] { return !running; });
    }
}

// Called with the mutex held through lock; asks the check without it. A Pong may come meanwhile.
bool Heartbeat::Impl::excusesLatePong(std::unique_lock<std::mutex>& lock) {
    if (!latePongCheck) {
        return false;
    }
    const LatePongCheck check = latePongCheck;
    lock.unlock();
    const bool excused = check();
    lock.lock();
    if (excused) {
        missedPongs = 0;
    }
    return excused;
}

Heartbeat::Heartbeat(HeartbeatConfig config, Callback pingCallback)
    : impl(std::make_unique<Impl>(config, std::move(pingCallback))) {}

Heartbeat::~Heartbeat() {
    stop();
}

void Heartbeat::start() {
    if (impl->running) {
        return;
    }
    if (impl->thread.joinable()) {
        // Left by a stop from the heartbeat's own callback: that loop is ending.
        TESSARON_PRECONDITION(impl->thread.get_id() != std::this_thread::get_id());
        impl->thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->running.exchange(true)) {
            return;
        }
        impl->missedPongs = 0;
    }
    Impl* state = impl.get();
    impl->thread = std::thread([state] { state->run(); });
}

void Heartbeat::stop() {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (!impl->running.exchange(false)) {
            return;
        }
    }
    impl->wakeUp.notify_all();
    // Joining itself would throw; the loop still ends after the callback returns.
    TESSARON_PRECONDITION(impl->thread.get_id() != std::this_thread::get_id());
    if (impl->thread.joinable()) {
        impl->thread.join();
    }
}

void Heartbeat::onPong() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->awaitingPong) {
        impl->awaitingPong = false;
        impl->missedPongs = 0;
        impl->wakeUp.notify_all();
    }
}

void Heartbeat::setMissedPongCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->missedPongCallback = std::move(callback);
}

void Heartbeat::setTimeoutCallback(Callback callback) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->timeoutCallback = std::move(callback);
}

void Heartbeat::setLatePongCheck(LatePongCheck check) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->latePongCheck = std::move(check);
}

void Heartbeat::setConfig(const HeartbeatConfig& config) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->config = config;
}

HeartbeatConfig Heartbeat::getConfig() const {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->config;
}

bool Heartbeat::isRunning() const {
    return impl->running;
}

std::uint32_t Heartbeat::getMissedPongs() const {
    return impl->missedPongs;
}

} // namespace tessaron::websocket
