/*
 * Checks that a generator node plays, on every channel, exactly what the matching dsp generator
 * produces for the same frequency and amplitude. It also checks how the duty cycle is kept for
 * each kind and that kinds outside the valid range throw. Settings are written and read through
 * the node's generic values, and each node produces into a planar block at 48000 Hz.
 */
#include "tessaron/nodes/generators/GeneratorNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/dsp/ImpulseGenerator.h"
#include "tessaron/dsp/SawtoothGenerator.h"
#include "tessaron/dsp/SineGenerator.h"
#include "tessaron/dsp/SquareGenerator.h"
#include "tessaron/dsp/TriangleGenerator.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const generatorNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Reads a named value through the generic value interface and converts it to a float.
float generatorValue(Node& node, const std::string& key) { return TSAny::convert<float>(node.getValue(key).value()); }

TEST(GeneratorNode, EachKindPlaysItsGeneratorOnEveryChannel) {
    // Pairs a kind with a separate dsp generator built at 1000 Hz, used as the reference for that
    // kind.
    struct Kind {
        GeneratorType type;
        std::unique_ptr<Generator> reference;
    };
    Kind kinds[] = {{GeneratorType::Impulse, std::make_unique<ImpulseGenerator>(1000.0f)},
                    {GeneratorType::Sawtooth, std::make_unique<SawtoothGenerator>(1000.0f)},
                    {GeneratorType::Sine, std::make_unique<SineGenerator>(1000.0f)},
                    {GeneratorType::Square, std::make_unique<SquareGenerator>(1000.0f)},
                    {GeneratorType::Triangle, std::make_unique<TriangleGenerator>(1000.0f)}};
    for (Kind& kind : kinds) {
        GeneratorNode node(kind.type);
        EXPECT_EQ(node.getType(), "GeneratorNode");
        EXPECT_EQ(generatorValue(node, "frequency"), 440.0f);
        // The integer 1000 is accepted and converted, matching the reference frequency.
        ASSERT_TRUE(node.setValue("frequency", TSAny(1000)).isSuccess());
        ASSERT_TRUE(node.setValue("amplitude", TSAny(0.5f)).isSuccess());
        EXPECT_EQ(generatorValue(node, "amplitude"), 0.5f);
        // The reference is given the same amplitude so that its output can be compared sample for
        // sample.
        kind.reference->setAmplitude(0.5f);

        test::PlanarBlock block(2, 96, 48000);
        AudioBus output(&block.buffer);
        EXPECT_TRUE(node.produce(output));
        std::vector<float> expected(96);
        // 96 reference samples at 48000 Hz; both node channels must match them exactly, starting
        // from the same phase.
        kind.reference->generate(expected.data(), 96, 48000);
        EXPECT_EQ(block.samples[0], expected) << static_cast<int>(kind.type);
        EXPECT_EQ(block.samples[1], expected) << static_cast<int>(kind.type);
    }
}

TEST(GeneratorNode, TheDutyCycleBelongsToTheSquareKindAlone) {
    GeneratorNode saw(GeneratorType::Sawtooth);
    EXPECT_EQ(generatorValue(saw, "dutyCycle"), 0.0f);
    // Setting succeeds, but the sawtooth keeps reading 0, so the value is ignored for this kind.
    EXPECT_TRUE(saw.setValue("dutyCycle", TSAny(0.2f)).isSuccess());
    EXPECT_EQ(generatorValue(saw, "dutyCycle"), 0.0f);

    GeneratorNode square(GeneratorType::Square);
    EXPECT_EQ(generatorValue(square, "dutyCycle"), 0.5f);
    // A duty cycle of 2 is stored as 1.0.
    EXPECT_TRUE(square.setValue("dutyCycle", TSAny(2)).isSuccess());
    EXPECT_EQ(generatorValue(square, "dutyCycle"), 1.0f);

    // Noise cannot be compared sample for sample, so the only check is that some sound is
    // produced.
    GeneratorNode noise(GeneratorType::WhiteNoise);
    test::PlanarBlock block(1, 64, 48000);
    AudioBus output(&block.buffer);
    EXPECT_TRUE(noise.produce(output));
    EXPECT_FALSE(block.isSilent());
}

TEST(GeneratorNode, AKindOutsideOneToSixIsRefused) {
    // Values 0, 7 and -1 each throw std::invalid_argument while the node is being constructed.
    for (const int kind : {0, 7, -1}) {
        EXPECT_THROW(GeneratorNode(static_cast<GeneratorType>(kind)), std::invalid_argument) << kind;
    }
}

} // namespace
} // namespace tessaron
