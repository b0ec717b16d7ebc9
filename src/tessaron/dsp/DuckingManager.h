#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaron {

class DuckingCompressor;
class DuckingManagerDelegate;

// Block-rate ducking for hosts that drive it themselves, outside graphs. The host declares its
// ducking signals, triggers those active in a block (triggerDucking) and calls process once per
// block. The level (dB, 0 or below) follows the deepest triggered signal, each signal ducking by
// its own depth (-48 dB unless set). From rest, ducking starts only in a block after more than 3
// blocks at 0 dB have been counted (the onset debounce); once ducked, a deeper target applies at
// once and restarts the hold, which lasts the hold time in blocks after the last trigger; then
// the level rises by the release amount per block back to 0.
//
// The delegate hears every change; the compressor receives the level each block and scales the
// host's samples when it passes any. Neither is owned.
//
// Threads: none inside; one thread (or one at a time) uses a manager. process allocates nothing
// and takes no lock; the setters that log allocate.
class TESSARON_API DuckingManager {
public:
    DuckingManager() = default;
    DuckingManager(const DuckingManager&) = default;
    DuckingManager& operator=(const DuckingManager&) = default;
    ~DuckingManager() = default;

    // Replaces the signals by n untriggered ones.
    void setNumberOfDuckingSignals(unsigned int n);
    unsigned int getDuckingSignalCount() const { return static_cast<unsigned int>(triggerFlags.size()); }
    // Marks a signal active for the next process only. An index beyond the signals is logged and
    // ignored.
    void triggerDucking(unsigned int index);

    // 0 (no ducking) .. 1 (-48 dB), both ends allowed; a value outside is logged and refused.
    void setDuckingAmount(float amount, unsigned int index);
    // The signal's depth as a linear value; 1 for a signal without a depth of its own.
    float getDuckingAmount(unsigned int index) const;
    // dB per block of release.
    void setDuckReleaseAmount(float dB);
    float getDuckReleaseAmount() const { return duckReleaseAmount; }
    void setNumSecondsToHoldDucking(float seconds) { numSecondsToHoldDucking = seconds; }
    float getNumSecondsToHoldDucking() const { return numSecondsToHoldDucking; }

    void setDelegate(DuckingManagerDelegate* value) { delegate = value; }
    DuckingManagerDelegate* getDelegate() const { return delegate; }
    void setCompressor(DuckingCompressor* value) { compressor = value; }
    DuckingCompressor* getCompressor() const { return compressor; }

    // One block: updates the level, then hands it (and the samples, interleaved stereo, unless
    // null) to the compressor. A block of 0 frames has no duration to hold for and changes nothing.
    void process(unsigned int sampleRate, unsigned int numberOfFrames, float* samples);

    // The counters and levels as texts: floats with six decimals, integers plainly.
    std::map<std::string, std::string> getState() const;

private:
    friend struct DuckingManagerInspector;  // tests

    float checkDuckingAmount();
    float calculateDuckingAmount(unsigned int sampleRate, unsigned int numberOfFrames);
    static float getLinearValueFromDbScale(float dB);

    DuckingManagerDelegate* delegate = nullptr;
    DuckingCompressor* compressor = nullptr;
    std::vector<bool> triggerFlags;
    std::map<unsigned int, float> duckingAmounts;
    float currentDuckingAmount = 0.0f;
    float previousDuckingAmount = 0.0f;
    // Saturates: it counts every block at rest.
    std::int32_t buffersOverDuckThreshold = 0;
    std::int64_t duckHoldBuffers = 0;
    float numSecondsToHoldDucking = 2.0f;
    std::int32_t maxDuckedTime = 500;
    std::int32_t timeDucked = 0;
    float duckReleaseAmount = 0.5f;
};

} // namespace tessaron
