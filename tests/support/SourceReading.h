#pragma once

#include "tessaron/media/sources/AudioPlayerSource.h"

#include <cstddef>
#include <vector>

// Reading player sources of ramp files (support/RampWav.h) the way a player does.
namespace tessaron::test {

// Reads blocks until `count` frames came, the source finished, or 10 s passed (a streaming
// source's reader thread refills within 100 ms); answers the frame numbers read.
std::vector<long> readRampFrames(AudioPlayerSource& source, std::size_t count, unsigned int block = 256);

// Loop regions of a 16000-frame file at 8000 Hz that every source must walk the same way.
struct LoopRegionCase {
    const char* name;
    unsigned int start;
    unsigned int end;
    bool looping;
};
const std::vector<LoopRegionCase>& loopRegionCases();

// The frame numbers a source delivers from a loop region [start, end) read from its start: at
// most `count`, repeating the region while looping.
std::vector<long> loopRegionFrames(long start, long end, bool looping, std::size_t count);

} // namespace tessaron::test
