#pragma once

#include "tessaron/core/Export.h"

#include <atomic>

namespace tessaron {

// Gives a control thread exclusive use of state that the audio thread works on (a ring it
// empties, a source it replaces), without the audio thread ever waiting.
//
// The audio side only tries: when the control side holds the guard, tryEnterAudio answers false
// at once and the audio thread skips that work (a silent block). The control side waits (waitUntil)
// for the audio side to leave, which takes at most one block. Several control threads take turns.
// Nothing allocates; the audio side is one compare-and-swap and one store.
class TESSARON_API AudioAccessGuard {
public:
    // Audio thread: true when entered (call exitAudio after the work), false to skip it.
    bool tryEnterAudio() noexcept;
    void exitAudio() noexcept;

    // Control threads: waits until the audio side is out, then holds the guard.
    void enterControl() noexcept;
    void exitControl() noexcept;

    // Holds the control side for a scope.
    class TESSARON_API ControlScope {
    public:
        explicit ControlScope(AudioAccessGuard& guard) : guard(guard) { guard.enterControl(); }
        ~ControlScope() { guard.exitControl(); }
        ControlScope(const ControlScope&) = delete;
        ControlScope& operator=(const ControlScope&) = delete;

    private:
        AudioAccessGuard& guard;
    };

    // Tries the audio side for a scope; entered() tells whether to do the work.
    class TESSARON_API AudioScope {
    public:
        explicit AudioScope(AudioAccessGuard& guard) : guard(guard), isEntered(guard.tryEnterAudio()) {}
        ~AudioScope() {
            if (isEntered) {
                guard.exitAudio();
            }
        }
        AudioScope(const AudioScope&) = delete;
        AudioScope& operator=(const AudioScope&) = delete;
        bool entered() const { return isEntered; }

    private:
        AudioAccessGuard& guard;
        bool isEntered;
    };

private:
    enum : int { Free = 0, AudioSide = 1, ControlSide = 2 };
    std::atomic<int> state{Free};
};

} // namespace tessaron
