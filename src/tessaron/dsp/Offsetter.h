#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

#include <atomic>
#include <cstddef>

namespace tessaron {

// Adds a constant to samples in place, without clamping.
//
// Threads: the offset is an atomic float, so the control thread may change it while the audio
// thread processes; a block sees one value whole.
class TESSARON_API Offsetter {
public:
    explicit Offsetter(float offset);

    void setOffset(float offset);
    float getOffset() const;

    void process(float* samples, std::size_t count) const;
    // Every sample of the view, planar or interleaved, with the offset read once.
    void process(AudioBuffer<float>& buffer) const;

private:
    std::atomic<float> offset;
};

} // namespace tessaron
