#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/dsp/DuckingCompressor.h"

namespace tessaron {

// A plain gain of dBToLinear(threshold) on interleaved stereo samples.
class TESSARON_API SimpleDuckingCompressor : public DuckingCompressor {
public:
    SimpleDuckingCompressor() = default;
    SimpleDuckingCompressor(const SimpleDuckingCompressor&) = default;
    SimpleDuckingCompressor& operator=(const SimpleDuckingCompressor&) = default;
    ~SimpleDuckingCompressor() override;

    // The gain does not depend on the rate.
    void setSampleRate(unsigned int sampleRate) override;
    void setThresholdDb(float dB) override;
    float getThresholdDb() const { return thresholdDb; }
    float getGain() const { return gain; }
    // Scales both samples of each of the numberOfFrames frames. No allocation.
    void process(float* interleavedStereo, unsigned int numberOfFrames) override;

private:
    float thresholdDb = 0.0f;
    float gain = 1.0f;
};

} // namespace tessaron
