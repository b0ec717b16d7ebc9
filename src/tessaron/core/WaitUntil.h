#pragma once

#include <chrono>
#include <thread>

namespace tessaron {

// Control threads only: returns once done() answers true. Meant for waits as short as one
// listener call or one audio block on another thread, so it yields first and sleeps (100 us at a
// time) only when the other side runs long. Never call it on an audio thread.
template <typename Condition>
void waitUntil(Condition done) {
    for (int attempt = 0; !done(); ++attempt) {
        if (attempt < 100) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

} // namespace tessaron
