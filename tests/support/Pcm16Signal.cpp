/*
 * Generates a 16-bit test signal whose values survive a WAV round trip, and reads WAV files back
 * into the integers that were stored.
 */
#include "support/Pcm16Signal.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavDecoder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaron::test {

std::int16_t pcm16SignalValue(unsigned int channel, std::uint64_t frame) {
    // Values run from 1 to 30000 and are never 0, so the negated channels differ from channel 0;
    // frame 29999 gives 30000 and frame 30000 gives 1.
    const auto value = static_cast<std::int16_t>(1 + frame % 30000);
    return channel == 0 ? value : static_cast<std::int16_t>(-value);
}

float pcm16SignalSample(unsigned int channel, std::uint64_t frame) {
    const float stored = pcm16SignalValue(channel, frame);
    // For stored 5, (5 + 0.5) / 32767 times 32767 is 5.5, which truncates to 5; the half step
    // keeps float error from dropping the result to 4.
    return (stored + (stored > 0 ? 0.5f : -0.5f)) / 32767.0f;
}

void fillPcm16Signal(AudioBuffer<float>& block, std::uint64_t firstFrame) {
    for (unsigned int c = 0; c < block.getNumberOfChannels(); ++c) {
        for (unsigned int f = 0; f < block.getNumberOfFrames(); ++f) {
            block.setSample(c, f, pcm16SignalSample(c, firstFrame + f));
        }
    }
}

Pcm16File readPcm16File(const std::string& path) {
    Pcm16File file;
    std::vector<float> decoded;
    if (!WavDecoder::decode(FileSystem::readFile(path), decoded, file.sampleRate, file.channels)) {
        ADD_FAILURE() << "could not decode " << path;
        // The failure is recorded but the test goes on with an empty file, whose frames() is 0.
        return {};
    }
    file.samples.reserve(decoded.size());
    for (const float sample : decoded) {
        // Multiplying by 32768 and rounding to nearest maps each decoded float back to an integer
        // sample.
        file.samples.push_back(static_cast<std::int16_t>(std::lround(sample * 32768.0f)));
    }
    return file;
}

} // namespace tessaron::test
