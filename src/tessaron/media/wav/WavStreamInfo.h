#pragma once

#include "tessaron/media/wav/WavSampleEncoding.h"

#include <cstdint>

namespace tessaron {

// What a checked WAV header says about its samples: every field has been checked against the
// bytes that are really there, so sizes derived from it are safe to allocate.
struct WavStreamInfo {
    std::uint32_t sampleRate = 0;        // 1 .. 768000
    std::uint32_t numberOfChannels = 0;  // 1 .. 64
    WavSampleEncoding encoding = WavSampleEncoding::Signed16;
    std::uint32_t blockAlign = 0;        // bytes per frame: channels x bytes per sample
    std::uint64_t dataOffset = 0;        // where the first frame starts
    std::uint32_t numberOfFrames = 0;    // whole frames in the data chunk
};

} // namespace tessaron
