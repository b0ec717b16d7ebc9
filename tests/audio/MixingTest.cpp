#include "tessaron/audio/Mixing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tessaron {
namespace {

// Distinct values whose float sums depend on the order they are added in.
std::vector<float> irregularSamples(unsigned int frames, unsigned int seed) {
    std::vector<float> samples(frames);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) * (1.0f / 16777216.0f) * 3.0f - 1.5f;
    }
    return samples;
}

TEST(Mixing, SumIntoGivesTheSumsOfAddingEachInputInTurn) {
    // Frame counts around the summing chunk, input counts up to a full bus list.
    for (const unsigned int frames : {1u, 31u, 32u, 33u, 128u, 1001u}) {
        for (const unsigned int count : {1u, 2u, 50u, 64u}) {
            for (const bool addToOutput : {false, true}) {
                std::vector<std::vector<float>> inputs;
                std::vector<const float*> pointers;
                for (unsigned int i = 0; i < count; ++i) {
                    inputs.push_back(irregularSamples(frames, i + 1));
                }
                for (const auto& input : inputs) {
                    pointers.push_back(input.data());
                }
                std::vector<float> expected = addToOutput ? irregularSamples(frames, 999) : inputs[0];
                for (unsigned int i = addToOutput ? 0 : 1; i < count; ++i) {
                    for (unsigned int f = 0; f < frames; ++f) {
                        expected[f] += inputs[i][f];
                    }
                }
                std::vector<float> out = addToOutput ? irregularSamples(frames, 999) : std::vector<float>(frames, -7.0f);
                sumInto(pointers.data(), count, out.data(), frames, addToOutput);
                ASSERT_EQ(out, expected) << frames << " frames, " << count << " inputs, add " << addToOutput;
            }
        }
    }
}

TEST(Mixing, SumIntoReadsAnInputThatIsTheOutputBeforeOverwritingIt) {
    const unsigned int frames = 100;
    std::vector<float> shared = irregularSamples(frames, 3);
    const std::vector<float> other = irregularSamples(frames, 4);
    std::vector<float> expected(frames);
    for (unsigned int f = 0; f < frames; ++f) {
        expected[f] = other[f] + shared[f];
    }
    const float* pointers[2] = {other.data(), shared.data()};
    sumInto(pointers, 2, shared.data(), frames, false);
    EXPECT_EQ(shared, expected);
}

} // namespace
} // namespace tessaron
