/*
 * Tests sumInto, which writes the element-wise sum of several input arrays into an output, either
 * replacing its contents or adding to them. Results must match, bit for bit, adding each input in
 * turn to the first input or to the prior output. irregularSamples produces values whose float
 * sums depend on the order of addition, so this fixes the order. The second test passes the output
 * array as one of the inputs and expects its values from before the call to be used.
 */
#include "tessaron/audio/Mixing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tessaron {
namespace {

// Distinct values whose float sums depend on the order they are added in.
std::vector<float> irregularSamples(unsigned int frames, unsigned int seed) {
    std::vector<float> samples(frames);
    // A seeded linear congruential generator keeps every input reproducible and distinct per seed.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of state, scaled by 2^-24, give [0,1), stretched to [-1.5, 1.5).
        sample = static_cast<float>(state >> 8) * (1.0f / 16777216.0f) * 3.0f - 1.5f;
    }
    return samples;
}

TEST(Mixing, SumIntoGivesTheSumsOfAddingEachInputInTurn) {
    // Frame counts around the vector widths and chunks, input counts up to a full bus list.
    for (const unsigned int frames : {1u, 15u, 31u, 32u, 33u, 127u, 128u, 1001u}) {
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
                // When replacing, the reference starts from input 0 and adds the rest. When
                // adding, it starts from the output's prior contents and adds every input.
                std::vector<float> expected = addToOutput ? irregularSamples(frames, 999) : inputs[0];
                for (unsigned int i = addToOutput ? 0 : 1; i < count; ++i) {
                    for (unsigned int f = 0; f < frames; ++f) {
                        expected[f] += inputs[i][f];
                    }
                }
                // Filling the output with -7 in the replace case shows its prior contents are
                // ignored.
                std::vector<float> out = addToOutput ? irregularSamples(frames, 999) : std::vector<float>(frames, -7.0f);
                sumInto(pointers.data(), count, out.data(), frames, addToOutput);
                ASSERT_EQ(out, expected) << frames << " frames, " << count << " inputs, add " << addToOutput;
            }
        }
    }
}

TEST(Mixing, SumIntoAddsAnInputThatIsTheOutputWithItsValuesFromBeforeTheCall) {
    // Out at each place among three inputs, with and without adding to out; 133 frames take every
    // width of vector and a last frame alone.
    const unsigned int frames = 133;
    const std::vector<float> before = irregularSamples(frames, 3);
    const std::vector<float> a = irregularSamples(frames, 4);
    const std::vector<float> b = irregularSamples(frames, 5);
    for (const unsigned int place : {0u, 1u, 2u}) {
        for (const bool addToOutput : {false, true}) {
            std::vector<float> out = before;
            std::vector<const float*> pointers{a.data(), b.data()};
            std::vector<const std::vector<float>*> values{&a, &b};
            // The output's own pointer goes in at position place, paired with its values from
            // before the call in the reference.
            pointers.insert(pointers.begin() + place, out.data());
            values.insert(values.begin() + place, &before);
            std::vector<float> expected = addToOutput ? before : *values[0];
            for (unsigned int i = addToOutput ? 0 : 1; i < values.size(); ++i) {
                for (unsigned int f = 0; f < frames; ++f) {
                    expected[f] += (*values[i])[f];
                }
            }
            sumInto(pointers.data(), 3, out.data(), frames, addToOutput);
            EXPECT_EQ(out, expected) << "out as input " << place << ", add " << addToOutput;
        }
    }
}

} // namespace
} // namespace tessaron
