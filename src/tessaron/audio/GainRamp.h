#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Scales interleaved frames by a gain that moves linearly from startGain: frame f is scaled by
// startGain + f * step (accumulated by repeated addition), step = (endGain - startGain) /
// numberOfFrames, so endGain is the gain of the frame after the block. in and out may be the
// same memory.
TESSARON_API void applyGainRamp(const float* in, float* out, float startGain, float endGain, unsigned int numberOfFrames,
                                unsigned int numberOfChannels);
// The same with one channel.
TESSARON_API void applyGainRamp(const float* in, float* out, float startGain, float endGain,
                                unsigned int numberOfFrames);

} // namespace tessaron
