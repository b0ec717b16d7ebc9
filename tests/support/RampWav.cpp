/*
 * Makes, writes and reads back ramp audio. rampSamples lays frames out interleaved, and
 * writeRampWav encodes them with encodeWav and writes the bytes. rampFrames turns interleaved
 * samples back into frame numbers for comparison.
 */
#include "support/RampWav.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavEncoder.h"

#include <cmath>
#include <stdexcept>

namespace tessaron::test {

std::vector<float> rampSamples(unsigned int channels, unsigned int frames) {
    std::vector<float> samples(std::size_t{channels} * frames);
    for (unsigned int f = 0; f < frames; ++f) {
        for (unsigned int c = 0; c < channels; ++c) {
            // Every channel after the first holds -f.
            samples[std::size_t{f} * channels + c] = c == 0 ? static_cast<float>(f) : -static_cast<float>(f);
        }
    }
    return samples;
}

void writeRampWav(const std::string& path, unsigned int channels, unsigned int frames, unsigned int sampleRate) {
    const std::vector<std::uint8_t> bytes = encodeWav(rampSamples(channels, frames), sampleRate, channels);
    if (!FileSystem::writeFile(path, bytes.data(), bytes.size())) {
        throw std::runtime_error("Could not write " + path);
    }
}

std::vector<long> rampFrames(const float* interleaved, unsigned int channels, unsigned int frames) {
    std::vector<long> numbers;
    numbers.reserve(frames);
    for (unsigned int f = 0; f < frames; ++f) {
        const float value = interleaved[std::size_t{f} * channels];
        // Example: 2.0 beside -2.0 gives 2, while 2.5, -1.0 or 2.0 beside 3.0 give -1.
        const bool whole = value >= 0.0f && std::floor(value) == value;
        // Mono input has no second channel to check, so only wholeness counts.
        const bool matches = channels < 2 || interleaved[std::size_t{f} * channels + 1] == -value;
        numbers.push_back(whole && matches ? static_cast<long>(value) : -1);
    }
    return numbers;
}

} // namespace tessaron::test
