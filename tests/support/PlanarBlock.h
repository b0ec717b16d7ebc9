#pragma once

#include "tessaron/audio/AudioBuffer.h"

#include <vector>

namespace tessaron::test {

// Planar samples owned by a test, with a view over them. fill writes base + 100 * c + f into
// channel c, frame f, so every sample differs and swapped channels or frames show.
class PlanarBlock {
public:
    PlanarBlock(unsigned int channels, unsigned int frames, unsigned int sampleRate = 48000, float base = 0.0f);
    PlanarBlock(const PlanarBlock&) = delete;
    PlanarBlock& operator=(const PlanarBlock&) = delete;

    void fill(float base);
    void fillConstant(float value);
    bool isSilent() const;

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
    AudioBuffer<float> buffer;
};

} // namespace tessaron::test
