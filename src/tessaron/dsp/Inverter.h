#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

#include <cstddef>

namespace tessaron {

// Flips the sign of samples in place (0.0 becomes -0.0). No state; runs on the audio thread.
class TESSARON_API Inverter {
public:
    void process(float* samples, std::size_t count) const;
    // Every sample of the view, planar or interleaved.
    void process(AudioBuffer<float>& buffer) const;
};

} // namespace tessaron
