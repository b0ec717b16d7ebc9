/*
 * Tests SynthNode, whose output is a sine multiplied by an envelope opened by gateOn and closed by
 * gateOff. Expected blocks come from a standalone SineGenerator and ADSREnvelope run in lockstep
 * with the node and are compared with exact float equality, so the node must compute wave times
 * level in the same way. The tests also check the property descriptions and that blocks longer
 * than 48000 frames are refused without being written.
 */
#include "tessaron/nodes/generators/SynthNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/dsp/ADSREnvelope.h"
#include "tessaron/dsp/SineGenerator.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"
#include "support/PropertyExpectations.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const synthNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

TEST(SynthNode, IsSilentUntilItsGateOpensAndAgainFromTheBlockAfterItCloses) {
    SynthNode synth;
    EXPECT_EQ(synth.getType(), "SynthNode");
    // Prefilled with 3-based values so that a silence check proves the node wrote zeros.
    PlanarBlock block(2, 64, 48000, 3.0f);
    AudioBus output(&block.buffer);
    EXPECT_TRUE(synth.produce(output));
    // With the gate closed, produce writes silence and still reports success.
    EXPECT_TRUE(block.isSilent());

    // All times 0: the sustain level (1) from the first frame of the next block.
    SineGenerator sine(440.0f);
    std::vector<float> expected(64);
    sine.generate(expected.data(), 64, 48000);  // the synth's sine ran one block already
    // The second call overwrites the first, leaving frames 64 to 127 of the reference wave.
    sine.generate(expected.data(), 64, 48000);
    synth.gateOn();
    EXPECT_TRUE(synth.produce(output));
    // Exact equality: at the sustain level of 1 the output is the bare sine, frame for frame.
    EXPECT_EQ(block.samples[0], expected);
    EXPECT_EQ(block.samples[1], expected);

    synth.gateOff();
    EXPECT_TRUE(synth.produce(output));
    // With a release time of 0, the first block after gateOff is already silent.
    EXPECT_TRUE(block.isSilent());
}

TEST(SynthNode, ShapesItsSineWithTheEnvelopeOfItsProperties) {
    SynthNode synth;
    for (const char* key : {"attack", "decay", "release"}) {
        ASSERT_TRUE(synth.setValue(key, TSAny(0.01f)).isSuccess()) << key;
    }
    ASSERT_TRUE(synth.setValue("sustain", TSAny(0.5f)).isSuccess());
    ASSERT_TRUE(synth.setValue("peakLevel", TSAny(0.8f)).isSuccess());
    ASSERT_TRUE(synth.setValue("frequency", TSAny(1000)).isSuccess());
    EXPECT_EQ(synth.getPeakLevel(), 0.8f);

    SineGenerator sine(1000.0f);
    // Built with the same times and levels that were set on the synth just above.
    ADSREnvelope envelope(0.01f, 0.01f, 0.01f, 0.8f, 0.5f);
    // 1000 frames at 48000 Hz last about 20.8 ms, enough for the 10 ms attack and the 10 ms decay
    // in the gate-on block, and for the 10 ms release in the gate-off block.
    PlanarBlock block(1, 1000, 48000);
    AudioBus output(&block.buffer);
    std::vector<float> wave(1000), levels(1000);
    for (const bool gate : {true, false}) {
        gate ? synth.gateOn() : synth.gateOff();
        gate ? envelope.gateOn() : envelope.gateOff();
        EXPECT_TRUE(synth.produce(output));
        // The reference sine and envelope advance by one block per pass, just like the node.
        sine.generate(wave.data(), 1000, 48000);
        envelope.process(levels.data(), 1000, 48000);
        for (unsigned int f = 0; f < 1000; ++f) {
            ASSERT_EQ(block.samples[0][f], wave[f] * levels[f]) << gate << " frame " << f;
        }
    }
}

TEST(SynthNode, PropertiesStartAtZeroTimesWhateverTheirDescriptionsSay) {
    SynthNode synth;
    // Per the test's name, attack, decay and release start at 0 even where the other figures in
    // their rows are not 0.
    test::expectFloatProperties(synth, {{"frequency", 440.0f, 440.0f, 2000.0f},
                                        {"attack", 0.0f, 0.1f, 2.0f},
                                        {"decay", 0.0f, 0.1f, 2.0f},
                                        {"release", 0.0f, 0.2f, 2.0f},
                                        {"peakLevel", 1.0f, 1.0f, 1.0f},
                                        {"sustain", 1.0f, 1.0f, 1.0f}});
}

TEST(SynthNode, BlocksBeyondTheEnvelopeScratchAreRefused) {
    SynthNode synth;
    AudioBusFormat fits(48000, 2, 48000);
    AudioBusFormat tooLong(48000, 2, 48001);
    // 48000 frames fit the envelope scratch; one more frame does not.
    EXPECT_TRUE(synth.setBusFormat(fits));
    EXPECT_FALSE(synth.setBusFormat(tooLong));

    synth.gateOn();
    PlanarBlock block(1, 48001, 48000, 2.0f);
    AudioBus output(&block.buffer);
    // A block too long for the scratch is refused as a whole.
    EXPECT_FALSE(synth.produce(output));
    // The last frame keeps its prefilled value of 2 plus 48000.
    EXPECT_EQ(block.samples[0][48000], 2.0f + 48000.0f);  // untouched
}

} // namespace
} // namespace tessaron
