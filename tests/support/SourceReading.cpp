/*
 * Reads ramp-file player sources block by block, as a player does, and predicts the frames a loop
 * region should yield, so a test can compare the two lists.
 */
#include "support/SourceReading.h"

#include "support/RampWav.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessaron::test {

std::vector<long> readRampFrames(AudioPlayerSource& source, std::size_t count, unsigned int block) {
    const unsigned int channels = source.getNumberOfChannels();
    std::vector<float> out(std::size_t{block} * channels);
    std::vector<long> frames;
    // The 10 s deadline keeps a stalled source from hanging the test; the loop also stops early
    // once the source reports it has finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.size() < count && !source.isFinished() && std::chrono::steady_clock::now() < deadline) {
        // Never asks for more than is still wanted: with count 300 and block 256, the second read
        // asks for 44 frames.
        const auto want = static_cast<unsigned int>(std::min<std::size_t>(block, count - frames.size()));
        const unsigned int got = source.read(out.data(), want);
        const std::vector<long> numbers = rampFrames(out.data(), channels, got);
        frames.insert(frames.end(), numbers.begin(), numbers.end());
        // An empty read means a streaming source has nothing buffered yet; sleeping 1 ms lets its
        // reader refill instead of spinning.
        if (got == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return frames;
}

// Built once on the first call and returned by reference, so callers may keep the reference.
const std::vector<LoopRegionCase>& loopRegionCases() {
    static const std::vector<LoopRegionCase> cases = {
        {"the whole file", 0, 16000, false},
        {"0.25 s loop", 4000, 6000, true},
        {"3-frame loop", 100, 103, true},
        {"loop to the end of the file", 15000, 16000, true},
        {"end set to the start at frame 15", 15, 15, true},
        {"end set to the start at frame 15, not looping", 15, 15, false},
        {"shortened, not looping", 1000, 3000, false},
    };
    return cases;
}

std::vector<long> loopRegionFrames(long start, long end, bool looping, std::size_t count) {
    std::vector<long> frames;
    for (long f = start; frames.size() < count && f < end; ++f) {
        frames.push_back(f);
        // On the region's last frame while looping, f restarts one before start so that ++f lands
        // on start: 100..103 with count 7 gives 100, 101, 102, 100, 101, 102, 100; an empty region
        // such as 15..15 yields nothing, looping or not.
        if (looping && f + 1 == end) {
            f = start - 1;
        }
    }
    return frames;
}

} // namespace tessaron::test
