/*
 * Gates interleaved stereo per block. The block's peak is compared with the open threshold, or the
 * lower close threshold while open. updateState then moves the gate between Closed, Opening, Open
 * and Closing. The volume steps by 1 / ramp blocks per block, with release waiting for the hold
 * time. The output is ramped across the block from the old volume to the new.
 */
#include "tessaron/dsp/NoiseGate.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/audio/GainRamp.h"
#include "tessaron/audio/Levels.h"
#include "tessaron/audio/Limit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaron {

namespace {

// roundf(seconds * rate / frames) as a block count. A negative or NaN time gives 0 blocks and a
// huge one saturates, where a plain conversion would be undefined.
unsigned int rampBlocks(float seconds, unsigned int rate, unsigned int frames) {
    const float blocks = std::roundf(seconds * static_cast<float>(rate) / static_cast<float>(frames));
    // NaN fails the comparison, so it gives 0 like a negative time.
    if (!(blocks > 0.0f)) {
        return 0;
    }
    if (blocks >= 4294967296.0f) {
        return std::numeric_limits<unsigned int>::max();
    }
    return static_cast<unsigned int>(blocks);
}

} // namespace

// Opening at -40 dB and closing at -49 dB leaves 9 dB of hysteresis, so a level between the two
// does not toggle the gate.
NoiseGate::NoiseGate(unsigned int sampleRate)
    : openThreshold(dBToLinear(-40.0f)), closeThreshold(dBToLinear(-49.0f)), sampleRate(sampleRate) {}

void NoiseGate::setOpenThreshold(float dB) {
    openThresholdDB.store(dB, std::memory_order_relaxed);
    openThreshold.store(dBToLinear(dB), std::memory_order_relaxed);
}

void NoiseGate::setCloseThreshold(float dB) {
    closeThresholdDB.store(dB, std::memory_order_relaxed);
    closeThreshold.store(dBToLinear(dB), std::memory_order_relaxed);
}

void NoiseGate::updateState(bool isAboveThreshold) {
    switch (state) {
    case NoiseGateState::Closed:
        if (isAboveThreshold) {
            state = NoiseGateState::Opening;
        }
        break;
    case NoiseGateState::Opening:
    case NoiseGateState::Open:
        if (!isAboveThreshold) {
            state = NoiseGateState::Closing;
            // The hold restarts each time the signal drops below the threshold.
            holdElapsed = 0.0f;
        } else if (state == NoiseGateState::Opening && volume == 1.0f) {
            state = NoiseGateState::Open;
        }
        break;
    case NoiseGateState::Closing:
        if (isAboveThreshold) {
            state = NoiseGateState::Opening;
        } else if (volume == 0.0f) {
            state = NoiseGateState::Closed;
        }
        break;
    }
}

void NoiseGate::process(const float* input, float* output, unsigned int numberOfFrames) {
    // Two samples per frame: left and right interleaved.
    const unsigned int samples = 2 * numberOfFrames;
    if (!enabled.load(std::memory_order_relaxed)) {
        if (input != output) {
            std::copy(input, input + samples, output);
        }
        return;
    }
    if (numberOfFrames == 0) {
        return;
    }
    const float peak = peakLevel(input, samples);
    const bool opened = state == NoiseGateState::Opening || state == NoiseGateState::Open;
    const float threshold = (opened ? closeThreshold : openThreshold).load(std::memory_order_relaxed);
    updateState(peak >= threshold);

    const unsigned int rate = sampleRate.load(std::memory_order_relaxed);
    // Example: an attack of 0.1 s at 48000 Hz in 480-frame blocks is 10 blocks, a step of 0.1.
    attackStep = 1.0f / static_cast<float>(rampBlocks(attackTime.load(std::memory_order_relaxed), rate, numberOfFrames));
    releaseStep =
        1.0f / static_cast<float>(rampBlocks(releaseTime.load(std::memory_order_relaxed), rate, numberOfFrames));

    float start = 0.0f;
    float end = 0.0f;
    switch (state) {
    case NoiseGateState::Closed:
        break;
    case NoiseGateState::Opening:
        start = volume;
        end = volume + attackStep;
        break;
    case NoiseGateState::Open:
        start = 1.0f;
        end = 1.0f;
        break;
    case NoiseGateState::Closing:
        // Elapsed seconds since closing began. The volume holds until they exceed holdTime, then
        // drops one release step per block.
        holdElapsed += static_cast<float>(numberOfFrames) / static_cast<float>(rate);
        start = volume;
        end = holdElapsed > holdTime.load(std::memory_order_relaxed) ? volume - releaseStep : volume;
        break;
    }
    start = limit(0.0f, 1.0f, start);
    end = limit(0.0f, 1.0f, end);
    // volume keeps this block's end, so the next block's ramp starts there without a jump.
    applyGainRamp(input, output, start, end, numberOfFrames, 2);
    volume = end;
}

} // namespace tessaron
