#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// Decides block by block whether a signal carries voice, from the peak of its first channel.
// A block whose peak is strictly above the trigger threshold counts as loud. Voice is declared
// once loud blocks have lasted the trigger duration (at once for 0); after the last voiced block,
// quiet blocks report hangover until their summed duration reaches the hangover duration, then
// no voice. Loud blocks still within the trigger duration report no voice, even in a hangover.
// Durations are seconds accumulated in single precision. A new detector reports no voice.
//
// Threads: the three parameters are atomics any thread may set; the timers belong to the thread
// that calls process. A new hangover duration takes effect in the next process: a hangover that
// had run out stays run out.
class TESSARON_API VoiceActivityDetector {
public:
    enum Status : std::int32_t { Voice = 0, Hangover = 1, NoVoice = 2 };

    VoiceActivityDetector();
    VoiceActivityDetector(const VoiceActivityDetector& other);
    VoiceActivityDetector& operator=(const VoiceActivityDetector& other);

    void setHangoverDuration(float seconds) { hangoverDuration.store(seconds, std::memory_order_relaxed); }
    float getHangoverDuration() const { return hangoverDuration.load(std::memory_order_relaxed); }
    // A linear peak amplitude.
    void setGainTriggerThreshold(float level) { gainTriggerThreshold.store(level, std::memory_order_relaxed); }
    float getGainTriggerThreshold() const { return gainTriggerThreshold.load(std::memory_order_relaxed); }
    void setTriggerDuration(float seconds) { triggerDuration.store(seconds, std::memory_order_relaxed); }
    float getTriggerDuration() const { return triggerDuration.load(std::memory_order_relaxed); }

    // Channel 0 of the buffer (planar or interleaved). Audio thread: no allocation, no lock.
    Status process(const AudioBuffer<float>& buffer);
    // One block of numberOfFrames samples of the first channel, spaced `stride` apart; a null
    // array is a silent block.
    Status process(const float* channel0, unsigned int numberOfFrames, unsigned int sampleRate,
                   unsigned int stride = 1);

private:
    std::atomic<float> hangoverDuration{1.2f};
    std::atomic<float> gainTriggerThreshold{0.2f};
    std::atomic<float> triggerDuration{0.0f};
    // Thread that calls process only.
    float hangoverTimer = 1.2f;
    float triggerTimer = 0.0f;
    // The hangover duration the timer was last measured against.
    float appliedHangoverDuration = 1.2f;
};

} // namespace tessaron
