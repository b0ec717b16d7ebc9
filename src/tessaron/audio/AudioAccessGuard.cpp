/*
 * Keeps one atomic word that reads Free, AudioSide or ControlSide; each side enters by swapping
 * Free for its own mark and leaves by storing Free.
 */
#include "tessaron/audio/AudioAccessGuard.h"

#include "tessaron/core/WaitUntil.h"

namespace tessaron {

bool AudioAccessGuard::tryEnterAudio() noexcept {
    int expected = Free;
    // A strong swap, because this is the only try: a weak one could fail with the guard free and
    // skip a block.
    return state.compare_exchange_strong(expected, AudioSide, std::memory_order_acquire, std::memory_order_relaxed);
}

void AudioAccessGuard::exitAudio() noexcept {
    state.store(Free, std::memory_order_release);
}

void AudioAccessGuard::enterControl() noexcept {
    waitUntil([this] {
        int expected = Free;
        // Weak is enough here, since waitUntil repeats the swap until it succeeds.
        return state.compare_exchange_weak(expected, ControlSide, std::memory_order_acquire, std::memory_order_relaxed);
    });
}

void AudioAccessGuard::exitControl() noexcept {
    state.store(Free, std::memory_order_release);
}

} // namespace tessaron
