/*
 * Classifies each block as voice, hangover or no voice from the peak magnitude of channel 0, with
 * a trigger timer that grows over loud blocks and a hangover timer that grows over quiet ones. The
 * buffer overload turns an interleaved layout into a stride of the channel count and hands the
 * block to the pointer overload, which owns the timers.
 */
#include "tessaron/dsp/VoiceActivityDetector.h"

#include "tessaron/audio/Levels.h"

#include <cmath>
#include <cstddef>

namespace tessaron {

namespace {

// Stride 0 or 1 means contiguous samples; otherwise every stride-th float is read, so 3 frames at
// stride 2 read indices 0, 2 and 4.
float stridedPeak(const float* samples, unsigned int frames, unsigned int stride) {
    if (stride <= 1) {
        return peakLevel(samples, frames);
    }
    float peak = 0.0f;
    for (unsigned int f = 0; f < frames; ++f) {
        const float magnitude = std::fabs(samples[static_cast<std::size_t>(f) * stride]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

} // namespace

VoiceActivityDetector::VoiceActivityDetector() = default;

// The atomics cannot be copied, so the members start at their defaults and operator= copies the
// values across.
VoiceActivityDetector::VoiceActivityDetector(const VoiceActivityDetector& other) { *this = other; }

VoiceActivityDetector& VoiceActivityDetector::operator=(const VoiceActivityDetector& other) {
    hangoverDuration.store(other.getHangoverDuration(), std::memory_order_relaxed);
    gainTriggerThreshold.store(other.getGainTriggerThreshold(), std::memory_order_relaxed);
    triggerDuration.store(other.getTriggerDuration(), std::memory_order_relaxed);
    hangoverTimer = other.hangoverTimer;
    triggerTimer = other.triggerTimer;
    appliedHangoverDuration = other.appliedHangoverDuration;
    return *this;
}

VoiceActivityDetector::Status VoiceActivityDetector::process(const AudioBuffer<float>& buffer) {
    const bool interleaved = buffer.getIsInterleaved();
    return process(buffer.getReadPointer(0), buffer.getNumberOfFrames(), buffer.getSampleRate(),
                   interleaved ? buffer.getNumberOfChannels() : 1);
}

VoiceActivityDetector::Status VoiceActivityDetector::process(const float* channel0, unsigned int numberOfFrames,
                                                             unsigned int sampleRate, unsigned int stride) {
    const float hangover = hangoverDuration.load(std::memory_order_relaxed);
    // A hangover still under way keeps its elapsed time against the new duration: with 0.5 s
    // elapsed, a new 0.4 s duration ends it at once.
    if (hangover != appliedHangoverDuration) {
        if (hangoverTimer >= appliedHangoverDuration) {
            hangoverTimer = hangover;  // a hangover that had run out stays run out
        }
        appliedHangoverDuration = hangover;
    }
    const float threshold = gainTriggerThreshold.load(std::memory_order_relaxed);
    const float trigger = triggerDuration.load(std::memory_order_relaxed);

    // A block without a rate has no duration, rather than poisoning the timers with NaN or inf.
    const float blockSeconds =
        sampleRate == 0 ? 0.0f : static_cast<float>(numberOfFrames) / static_cast<float>(sampleRate);
    const float level = channel0 == nullptr ? 0.0f : stridedPeak(channel0, numberOfFrames, stride);
    const bool above = level > threshold;
    if (above) {
        // Each timer stops growing once it reaches its duration, so long runs do not push it far
        // beyond.
        if (trigger > triggerTimer) {
            triggerTimer += blockSeconds;
        }
    } else {
        if (hangover >= hangoverTimer) {
            hangoverTimer += blockSeconds;
        }
        triggerTimer = 0.0f;
    }
    // With a trigger duration of 0.02 s and 480-frame blocks at 48000 Hz, the second loud block in
    // a row is the first one reported as voice.
    if (above && triggerTimer >= trigger) {
        hangoverTimer = 0.0f;
        return Voice;
    }
    if (!above && hangover > hangoverTimer) {
        return Hangover;
    }
    return NoVoice;
}

} // namespace tessaron
