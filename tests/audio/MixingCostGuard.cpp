#include "tessaron/audio/Mixing.h"
#include "tessaron/audio/Multiversion.h"

#include "support/CostRatio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Built into executables of its own with the library's loop options at a fixed optimisation level,
// one per level the library is built at (-O2 as in RelWithDebInfo, -O3 as in Release), together
// with the source of the Mixer's kernel: every build that runs the tests checks the kernel as each
// build type compiles it. A compiler that turns the kernel into scalar code makes it cost several
// times the plain loop below; as vector code it costs less than the plain loop.
namespace tessaron {
namespace {

constexpr unsigned int inputCount = 50; // one of the two Mixers of a hundred voices
constexpr unsigned int frames = 128;

// One input added to out: a single loop, which every level vectorises.
[[gnu::noinline]] TESSARON_MULTIVERSION void addInput(const float* in, float* out, unsigned int numberOfFrames) {
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        out[f] += in[f];
    }
}

void plainSum(const float* const* inputs, unsigned int count, float* out, unsigned int numberOfFrames) {
    std::memcpy(out, inputs[0], sizeof(float) * numberOfFrames);
    for (unsigned int i = 1; i < count; ++i) {
        addInput(inputs[i], out, numberOfFrames);
    }
}

TEST(MixingCostGuard, SumIntoCostsAtMostTwiceAPlainLoopOverTheSameBuffers) {
    std::vector<std::vector<float>> buffers(inputCount, std::vector<float>(frames));
    std::vector<const float*> inputs;
    for (unsigned int i = 0; i < inputCount; ++i) {
        for (unsigned int f = 0; f < frames; ++f) {
            buffers[i][f] = static_cast<float>((i * 131 + f * 17) % 97) * (1.0f / 97.0f) - 0.5f;
        }
        inputs.push_back(buffers[i].data());
    }
    std::vector<float> kernelOut(frames);
    std::vector<float> plainOut(frames);
    sumInto(inputs.data(), inputCount, kernelOut.data(), frames, false);
    plainSum(inputs.data(), inputCount, plainOut.data(), frames);
    ASSERT_EQ(kernelOut, plainOut);

    // A few microseconds a batch: the fastest of many interleaved batches drops the ones another
    // process interrupted, and both sides see the same machine.
    constexpr int callsPerBatch = 100;
    constexpr int rounds = 200;
    double kernel = 1e300;
    double plain = 1e300;
    for (int round = 0; round < rounds; ++round) {
        kernel = std::min(kernel, test::fastestSeconds(
                                      [&] {
                                          for (int call = 0; call < callsPerBatch; ++call) {
                                              sumInto(inputs.data(), inputCount, kernelOut.data(), frames, false);
                                          }
                                      },
                                      1));
        plain = std::min(plain, test::fastestSeconds(
                                    [&] {
                                        for (int call = 0; call < callsPerBatch; ++call) {
                                            plainSum(inputs.data(), inputCount, plainOut.data(), frames);
                                        }
                                    },
                                    1));
    }
    ASSERT_EQ(kernelOut, plainOut);
    const double ratio = kernel / plain;
    RecordProperty("cost_ratio", std::to_string(ratio));
    std::printf("sumInto / plain loop, %u inputs of %u frames: %.3f\n", inputCount, frames, ratio);
    EXPECT_LE(ratio, 2.0) << "sumInto no longer runs as vector code at this optimisation level";
}

} // namespace
} // namespace tessaron
