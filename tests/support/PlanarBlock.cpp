/*
 * Owns one float vector per channel plus a table of their data pointers, and wraps that table in
 * an AudioBuffer, so samples written through the vectors are what the buffer shows. fill,
 * fillConstant and isSilent all work on the owned vectors, not through the buffer.
 */
#include "support/PlanarBlock.h"

namespace tessaron::test {

PlanarBlock::PlanarBlock(unsigned int channels, unsigned int frames, unsigned int sampleRate, float base)
    : samples(channels, std::vector<float>(frames)), pointers(channels) {
    for (unsigned int c = 0; c < channels; ++c) {
        pointers[c] = samples[c].data();
    }
    fill(base);
    // The buffer keeps pointers.data(), so each channel vector must keep its size and storage for
    // as long as the buffer is used.
    buffer = AudioBuffer<float>(channels, frames, false, sampleRate, pointers.data());
}

void PlanarBlock::fill(float base) {
    for (std::size_t c = 0; c < samples.size(); ++c) {
        for (std::size_t f = 0; f < samples[c].size(); ++f) {
            // Example: base 0, channel 1, frame 3 gives 103.
            samples[c][f] = base + 100.0f * static_cast<float>(c) + static_cast<float>(f);
        }
    }
}

void PlanarBlock::fillConstant(float value) {
    for (auto& channel : samples) {
        for (float& sample : channel) {
            sample = value;
        }
    }
}

bool PlanarBlock::isSilent() const {
    for (const auto& channel : samples) {
        for (const float sample : channel) {
            if (sample != 0.0f) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tessaron::test
