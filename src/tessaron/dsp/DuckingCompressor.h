#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// What DuckingManager drives once per block: the block's sample rate, the current ducking level
// in dB (0 or negative) and, when the host passes samples, the interleaved stereo block itself.
class TESSARON_API DuckingCompressor {
public:
    virtual ~DuckingCompressor();
    virtual void setSampleRate(unsigned int sampleRate) = 0;
    virtual void setThresholdDb(float dB) = 0;
    virtual void process(float* interleavedStereo, unsigned int numberOfFrames) = 0;
};

} // namespace tessaron
