#pragma once

#include "tessaron/audio/LinearRamp.h"
#include "tessaron/core/Export.h"

namespace tessaron {

// Gain helpers of the audio path: nothing allocates, nothing locks.

// Scales interleaved frames by a gain that moves linearly from startGain: frame f is scaled by
// startGain + f * step (accumulated by repeated addition), step = (endGain - startGain) /
// numberOfFrames, so endGain is the gain of the frame after the block. in and out may be the
// same memory. A constant finite gain (startGain == endGain) takes a plain multiply.
TESSARON_API void applyGainRamp(const float* in, float* out, float startGain, float endGain, unsigned int numberOfFrames,
                                unsigned int numberOfChannels);
// The same with one channel.
TESSARON_API void applyGainRamp(const float* in, float* out, float startGain, float endGain,
                                unsigned int numberOfFrames);

// out[i] = in[i] * gains[i]; in and out may be the same memory.
TESSARON_API void applyGainCurve(const float* in, const float* gains, float* out, unsigned int numberOfSamples);

// Scales planar frames by the values the ramp answers one frame at a time: frame f of every
// channel by the f-th getNextValue(1), exactly as stepping the ramp by hand. A ramp at rest (no
// frames left, or at its finite target) answers one value for the whole block and takes a plain
// multiply. in[c] and out[c] may be the same memory.
TESSARON_API void applyLinearRamp(LinearRamp& ramp, const float* const* in, float* const* out,
                                  unsigned int numberOfChannels, unsigned int numberOfFrames);

} // namespace tessaron
