#include "tessaron/net/websocket/HeldWrites.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace tessaron::websocket {
namespace {

thread_local HeldWrites* holderOfThisThread = nullptr;

} // namespace

HeldWrites::HeldWrites(std::chrono::microseconds longestHold) : longestHold(longestHold) {}

HeldWrites::~HeldWrites() {
    stop();
}

void HeldWrites::start() {
    std::lock_guard<std::mutex> lock(mutex);
    if (running) {
        return;
    }
    timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        // Nothing is held then: every message is written at once.
        networkLogger.warning(std::string("[HeldWrites] No timer, messages are not held: ") +
                              std::strerror(errno));
        return;
    }
    stopping = false;
    armed = false;
    try {
        watchdog = std::thread([this] { watch(); });
    } catch (...) {
        ::close(timer);
        timer = -1;
        throw;
    }
    running = true;
}

void HeldWrites::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        running = false;
    }
    stopping = true;
    arm(std::chrono::nanoseconds(1));
    watchdog.join();
    ::close(timer);
    timer = -1;
    release();
}

void HeldWrites::holdOnThisThread(HeldWrites* holder) {
    holderOfThisThread = holder;
}

HeldWrites* HeldWrites::heldOnThisThread() {
    return holderOfThisThread;
}

bool HeldWrites::add(std::weak_ptr<WebSocketServerSession> session) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) {
        return false;
    }
    if (!armed) {
        // A hold that begins while the timer runs is released when it fires, sooner than
        // longestHold: the timer is set at most once per longestHold, not once per batch.
        arm(longestHold);
        armed = true;
    }
    sessions.push_back(std::move(session));
    return true;
}

void HeldWrites::release() {
    releaseAll(false);
}

void HeldWrites::releaseAll(bool timerFired) {
    // Swapped with the caller's spare list, so that neither allocates once both have grown.
    thread_local std::vector<std::weak_ptr<WebSocketServerSession>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (timerFired) {
            armed = false;
        }
        taken.swap(sessions);
    }
    for (const auto& held : taken) {
        if (const auto session = held.lock()) {
            session->writeHeld();
        }
    }
    taken.clear();
}

void HeldWrites::arm(std::chrono::nanoseconds after) {
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(after.count() / 1000000000);
    expiry.it_value.tv_nsec = static_cast<long>(after.count() % 1000000000);
    ::timerfd_settime(timer, 0, &expiry, nullptr);
}

void HeldWrites::watch() {
    // Held frames are written from here as the command thread writes them: straight to the socket
    // when it takes them.
    WebSocketServerSession::writeFromThisThread();
    for (;;) {
        std::uint64_t expirations = 0;
        const ssize_t got = ::read(timer, &expirations, sizeof expirations);
        if (stopping) {
            return;
        }
        if (got == static_cast<ssize_t>(sizeof expirations)) {
            // Also when the batch that armed the timer has long been released: then nothing is held.
            releaseAll(true);
        }
    }
}

} // namespace tessaron::websocket
