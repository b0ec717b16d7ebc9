/*
 * Steps ducking once per block. process calls calculateDuckingAmount, which takes the deepest
 * depth among the signals triggered since the last block and clears those triggers. It then moves
 * the current dB level through the onset debounce, the hold countdown and the per-block release,
 * and tells the delegate of changes. process then hands the level to the compressor. Depths are
 * kept per index in a map, with -48 dB for a signal that has none. Outwards the level is linear:
 * dB / -48.
 */
#include "tessaron/dsp/DuckingManager.h"

#include "tessaron/core/Logger.h"
#include "tessaron/dsp/DuckingCompressor.h"
#include "tessaron/dsp/DuckingManagerDelegate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessaron {

namespace {

constexpr float fullDuckingDB = -48.0f;

// roundf(seconds * rate / frames) blocks; NaN gives 0 and values beyond the range saturate,
// where a plain conversion would be undefined.
std::int64_t holdBlocks(float seconds, unsigned int rate, unsigned int frames) {
    // Example: 2 s at 48000 Hz in 512-frame blocks is 187.5, rounded to 188. 2^63 is exact in
    // float, so >= also catches infinity.
    const float blocks = std::roundf(seconds * static_cast<float>(rate) / static_cast<float>(frames));
    if (std::isnan(blocks)) {
        return 0;
    }
    constexpr float limit = 9.2233720368547758e18f;  // 2^63
    if (blocks >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (blocks <= -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(blocks);
}

} // namespace

// Only the triggers are replaced; depths already in the map stay.
void DuckingManager::setNumberOfDuckingSignals(unsigned int n) { triggerFlags.assign(n, false); }

void DuckingManager::triggerDucking(unsigned int index) {
    if (index >= triggerFlags.size()) {
        Logger::error("[DuckingManager] Ducking signal index out of range: " + std::to_string(index));
        return;
    }
    triggerFlags[index] = true;
}

void DuckingManager::setDuckingAmount(float amount, unsigned int index) {
    Logger::debug("Setting ducking amount to: " + std::to_string(amount) +
                  " for signal index: " + std::to_string(index));
    if (amount >= 0.0f && amount <= 1.0f) {
        // amount 0.5 stores -24 dB. Any index is accepted here, but checkDuckingAmount reads only
        // indices below the signal count. NaN fails both tests and is refused.
        duckingAmounts[index] = static_cast<float>(static_cast<double>(fullDuckingDB) * amount);
    } else {
        Logger::error("New ducking amount is out of range (0,1) for signal index: " + std::to_string(index));
    }
}

float DuckingManager::getDuckingAmount(unsigned int index) const {
    const auto found = duckingAmounts.find(index);
    return getLinearValueFromDbScale(found == duckingAmounts.end() ? fullDuckingDB : found->second);
}

void DuckingManager::setDuckReleaseAmount(float dB) {
    duckReleaseAmount = dB;
    Logger::debug("Setting duckReleaseAmount to: " + std::to_string(dB));
}

void DuckingManager::process(unsigned int sampleRate, unsigned int numberOfFrames, float* samples) {
    // Returning before calculateDuckingAmount keeps holdBlocks from dividing by 0 frames and
    // leaves this block's triggers pending.
    if (numberOfFrames == 0) {
        return;
    }
    calculateDuckingAmount(sampleRate, numberOfFrames);
    if (compressor != nullptr) {
        compressor->setSampleRate(sampleRate);
        compressor->setThresholdDb(currentDuckingAmount);
        if (samples != nullptr) {
            compressor->process(samples, numberOfFrames);
        }
    }
}

float DuckingManager::checkDuckingAmount() {
    float target = 0.0f;
    for (std::size_t i = 0; i < triggerFlags.size(); ++i) {
        if (triggerFlags[i]) {
            const auto found = duckingAmounts.find(static_cast<unsigned int>(i));
            target = std::min(target, found == duckingAmounts.end() ? fullDuckingDB : found->second);
        }
    }
    // A trigger lasts one block, so a signal must be triggered before each process to keep its
    // target.
    std::fill(triggerFlags.begin(), triggerFlags.end(), false);
    return target;
}

float DuckingManager::calculateDuckingAmount(unsigned int sampleRate, unsigned int numberOfFrames) {
    previousDuckingAmount = currentDuckingAmount;
    const float target = checkDuckingAmount();
    // The target is at or below the level: a trigger at least as deep, or rest without one (both
    // 0). Otherwise the target is shallower and the hold counts down.
    if (currentDuckingAmount >= target) {
        const std::int64_t hold = holdBlocks(numSecondsToHoldDucking, sampleRate, numberOfFrames);
        // At rest the counter grows every block. A trigger moves the level only once the counter
        // exceeds 3, so the 4th counted block can already duck.
        if (currentDuckingAmount == 0.0f) {
            if (buffersOverDuckThreshold < std::numeric_limits<std::int32_t>::max()) {
                ++buffersOverDuckThreshold;
            }
        } else {
            duckHoldBuffers = hold;
            currentDuckingAmount = target;
        }
        if (buffersOverDuckThreshold > 3) {
            duckHoldBuffers = hold;
            currentDuckingAmount = target;
        }
    } else {
        // A shallower target resets the debounce, so after a release the next onset again waits
        // for the counter.
        buffersOverDuckThreshold = 0;
        if (duckHoldBuffers > std::numeric_limits<std::int64_t>::min()) {
            --duckHoldBuffers;
        }
    }
    // With a hold of 188, release starts in the 189th block without a trigger. At 0.5 dB per
    // block, -48 dB takes 96 blocks to reach 0.
    if (currentDuckingAmount < 0.0f && duckHoldBuffers < 0) {
        currentDuckingAmount = std::min(0.0f, currentDuckingAmount + duckReleaseAmount);
    }
    if (previousDuckingAmount != currentDuckingAmount && delegate != nullptr) {
        const float linear = getLinearValueFromDbScale(currentDuckingAmount);
        delegate->onDuckingChanged(linear);
        // A release step that lands between the target and 0 reports a change only.
        if (currentDuckingAmount == target || currentDuckingAmount == 0.0f) {
            delegate->onDuckingSettled(linear);
        }
    }
    // Counts consecutive ducked blocks up to maxDuckedTime.
    if (currentDuckingAmount < 0.0f) {
        if (timeDucked < maxDuckedTime) {
            ++timeDucked;
        }
    } else {
        timeDucked = 0;
    }
    return currentDuckingAmount;
}

float DuckingManager::getLinearValueFromDbScale(float dB) {
    if (dB == 0.0f) {
        return 0.0f;  // not -0
    }
    // -24 dB gives 0.5 and -48 dB gives 1.
    return static_cast<float>(static_cast<double>(dB) / static_cast<double>(fullDuckingDB));
}

std::map<std::string, std::string> DuckingManager::getState() const {
    return {{"currentDuckingAmount", std::to_string(currentDuckingAmount)},
            {"previousDuckingAmount", std::to_string(previousDuckingAmount)},
            {"buffersOverDuckThreshold", std::to_string(buffersOverDuckThreshold)},
            {"duckHoldBuffers", std::to_string(duckHoldBuffers)},
            {"numSecondsToHoldDucking", std::to_string(numSecondsToHoldDucking)},
            {"maxDuckedTime", std::to_string(maxDuckedTime)},
            {"timeDucked", std::to_string(timeDucked)},
            {"duckReleaseAmount", std::to_string(duckReleaseAmount)}};
}

} // namespace tessaron
