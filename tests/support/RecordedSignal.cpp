/*
 * Generates the periodic test signal and its 16-bit-rounded twin, maps decoded samples back to
 * frame numbers, and writes and reads WAV files, reporting failures through gtest.
 * recordedSignalFrames compares floats exactly against recordedSignalAfter16Bits, so it recognises
 * only samples that went through that same rounding.
 */
#include "support/RecordedSignal.h"

#include "tessaron/audio/SampleConversion.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/media/wav/WavDecoder.h"
#include "tessaron/media/wav/WavEncoder.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaron::test {

// frame % 16000 runs from 0 to 15999, so values span -8000/8192 to 7999/8192: frame 8000 gives 0,
// and frame 0 gives about -0.977 on channel 0 and +0.977 on channel 1.
float recordedSignal(unsigned int channel, std::uint64_t frame) {
    // Steps of 1/8192 are four 16-bit steps apart, so truncation keeps them distinct.
    const float value = (static_cast<float>(frame % recordedSignalPeriod) - recordedSignalPeriod / 2.0f) / 8192.0f;
    return channel % 2 == 0 ? value : -value;
}

float recordedSignalAfter16Bits(unsigned int channel, std::uint64_t frame) {
    return static_cast<float>(floatToShortSample(recordedSignal(channel, frame))) / 32768.0f;
}

void fillRecordedSignal(PlanarBlock& block, std::uint64_t firstFrame) {
    for (unsigned int c = 0; c < block.samples.size(); ++c) {
        for (std::size_t f = 0; f < block.samples[c].size(); ++f) {
            block.samples[c][f] = recordedSignal(c, firstFrame + f);
        }
    }
}

std::vector<long> recordedSignalFrames(const std::vector<float>& interleaved, unsigned int channels) {
    // Built once, on the first call: each rounded channel-0 value within one period, mapped to its
    // frame. Distinct steps keep the keys unique.
    static const std::map<float, long> frameOf = [] {
        std::map<float, long> table;
        for (long f = 0; f < static_cast<long>(recordedSignalPeriod); ++f) {
            table[recordedSignalAfter16Bits(0, static_cast<std::uint64_t>(f))] = f;
        }
        return table;
    }();
    std::vector<long> frames;
    // Steps one whole frame at a time, so a trailing partial frame is left out of the result.
    for (std::size_t i = 0; i + channels <= interleaved.size(); i += channels) {
        const auto found = frameOf.find(interleaved[i]);
        long frame = found == frameOf.end() ? -1 : found->second;
        // Every other channel must equal its own rounded value at that frame, or the whole frame
        // counts as foreign.
        for (unsigned int c = 1; c < channels && frame >= 0; ++c) {
            if (interleaved[i + c] != recordedSignalAfter16Bits(c, static_cast<std::uint64_t>(frame))) {
                frame = -1;
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

void writeRecordedSignalWav(const std::string& path, unsigned int channels, unsigned int frames,
                            unsigned int sampleRate) {
    std::vector<float> samples;
    samples.reserve(std::size_t{channels} * frames);
    for (unsigned int f = 0; f < frames; ++f) {
        for (unsigned int c = 0; c < channels; ++c) {
            samples.push_back(recordedSignal(c, f));
        }
    }
    const std::vector<std::uint8_t> bytes = encodeWav(samples, sampleRate, channels);
    // ASSERT_TRUE returns from this helper only, so the caller carries on after the failure is
    // recorded.
    ASSERT_TRUE(FileSystem::writeFile(path, bytes.data(), bytes.size())) << path;
}

std::vector<float> decodeWavFile(const std::string& path, std::uint32_t& sampleRate, std::uint32_t& channels) {
    std::vector<float> samples;
    // Zeroed first, so they cannot keep the caller's old values if decode leaves them unset.
    sampleRate = 0;
    channels = 0;
    EXPECT_TRUE(WavDecoder::decode(FileSystem::readFile(path), samples, sampleRate, channels)) << path;
    return samples;
}

} // namespace tessaron::test
