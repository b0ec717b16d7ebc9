#pragma once

#include "tessaron/audio/AudioBuffer.h"

#include <cstddef>

namespace tessaron {

// Calls fn(samples, count) once per array a view addresses: the one array of an interleaved
// view, each channel's array of a planar one. Lets per-sample operations run over plain arrays.
template <typename Fn>
void forEachSampleArray(AudioBuffer<float>& buffer, Fn&& fn) {
    const std::size_t frames = buffer.getNumberOfFrames();
    if (buffer.getIsInterleaved()) {
        fn(buffer.getWritePointer(0), frames * buffer.getNumberOfChannels());
        return;
    }
    for (unsigned int c = 0; c < buffer.getNumberOfChannels(); ++c) {
        fn(buffer.getWritePointer(c), frames);
    }
}

} // namespace tessaron
