/*
 * Tests DiagnosticTapNode in two ways. A negotiation table covers a tap and a recorder node,
 * including formats that exceed the storage of a 1 s tap. A run through six formats checks how
 * many frames the tap's ring holds after one block and after many, that each block passes to the
 * output unchanged, and that neither format changes nor a later negotiation allocate. Taps are
 * made either directly with a recorder reference and a seconds count, or through
 * recorder.createTap.
 */
#include "tessaron/audio/AudioBus.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"
#include "tessaron/nodes/diagnostics/DiagnosticTapNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const diagnosticTapNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::nodeMaker;
using test::PlanarBlock;

TEST(DiagnosticTapNode, TapsAndTheRecorderShareOneFormatThatTheTapsStorageHolds) {
    DiagnosticRecorderNode recorder(1);
    // std::ref keeps nodeMaker from copying the recorder, so the tap is built on this recorder
    // itself.
    const auto tap = nodeMaker<DiagnosticTapNode>(std::string("t"), std::ref(recorder), 1);
    const auto recorderNode = nodeMaker<DiagnosticRecorderNode>(1);
    const AudioBusFormat unset;
    const AudioBusFormat stereo(48000, 2, 256);
    const AudioBusFormat mono(8000, 1, 64);
    // For a 1 s tap, stereo at 48000 Hz is accepted while 3 channels or 96000 Hz are refused, so
    // the storage limits both channel count and rate.
    const std::vector<test::NegotiationCase> cases = {
        {"tap: the input reaches the output", tap, {stereo}, {unset}, true, {stereo}, {stereo}},
        {"tap: the output reaches the input", tap, {unset}, {mono}, true, {mono}, {mono}},
        {"tap: two set formats must agree", tap, {stereo}, {mono}, false, {}, {}},
        {"tap: nothing set is accepted unchanged", tap, {unset}, {unset}, true, {unset}, {unset}},
        {"tap: 3 channels exceed the storage", tap, {AudioBusFormat(48000, 3, 256)}, {unset}, false, {}, {}},
        {"tap: 96000 Hz exceeds the storage", tap, {unset}, {AudioBusFormat(96000, 1, 256)}, false, {}, {}},
        {"recorder: the input reaches the output", recorderNode, {stereo}, {unset}, true, {stereo}, {stereo}},
        {"recorder: two set formats must agree", recorderNode, {stereo}, {mono}, false, {}, {}},
    };
    for (const auto& negotiation : cases) {
        test::expectNegotiation(negotiation);
    }
}

// The ring holds exactly seconds x rate frames of whatever format arrives, starts again empty
// when the format changes or is negotiated, and is rebuilt without allocating.
TEST(DiagnosticTapNode, HoldsExactlyTheLastSecondsOfEachFormatAndRebuildsInPlace) {
    constexpr int seconds = 2;
    DiagnosticRecorderNode recorder(seconds);
    DiagnosticTapNode& tap = *recorder.createTap("t");
    const struct {
        unsigned int channels;
        unsigned int sampleRate;
        unsigned int blockFrames;
    } formats[] = {
        {2, 48000, 480},
        {1, 8000, 160},
        {2, 44100, 441},
        {1, 48000, 1000},
        {2, 16000, 40000},  // longer than the ring: its newest frames fill it
        {2, 48000, 48000},  // fills the storage to its last slot
    };
    std::vector<std::unique_ptr<PlanarBlock>> inputs;
    std::vector<std::unique_ptr<PlanarBlock>> outputs;
    for (const auto& format : formats) {
        inputs.push_back(std::make_unique<PlanarBlock>(format.channels, format.blockFrames, format.sampleRate, 1.0f));
        outputs.push_back(std::make_unique<PlanarBlock>(format.channels, format.blockFrames, format.sampleRate));
    }

    // Counts gathered while counting allocations, checked afterwards.
    std::vector<unsigned int> afterOneBlock(inputs.size());
    std::vector<unsigned int> afterManyBlocks(inputs.size());
    // Everything up to the allocation check runs under the counter. The blocks and result vectors
    // were all sized beforehand, so only the tap could allocate.
    test::AllocationCounter allocations;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        AudioBus input(&inputs[i]->buffer);
        AudioBus output(&outputs[i]->buffer);
        tap.process(input, output);
        afterOneBlock[i] = tap.getNumberOfRecordedFrames();
        // Enough blocks to pass the capacity by two, using integer division. At 8000 Hz with
        // 160-frame blocks this is 2 × 8000 / 160 + 2 = 102 blocks. For 40000-frame blocks at
        // 16000 Hz it is 32000 / 40000 + 2 = 2 blocks.
        for (unsigned int block = 0; block < seconds * formats[i].sampleRate / formats[i].blockFrames + 2; ++block) {
            tap.process(input, output);
        }
        afterManyBlocks[i] = tap.getNumberOfRecordedFrames();
    }
    AudioBusFormat negotiated(48000, 2, 48000);
    AudioBusFormat unset;
    // A negotiated format should empty the ring. The following block of the last input, with an
    // unconnected output, shows that the tap records even without an output bus.
    const bool accepted = tap.setBusFormat(negotiated, unset);
    AudioBus input(&inputs.back()->buffer);
    AudioBus unconnected;
    tap.process(input, unconnected);
    EXPECT_EQ(allocations.threadCount(), 0u);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& format = formats[i];
        SCOPED_TRACE(format.sampleRate);
        const unsigned int capacity = seconds * format.sampleRate;
        // Each format starts from an empty ring: after one block the count is that block, capped
        // at the capacity. For example, 480 for the first format, and 32000 for a 40000-frame
        // block at 16000 Hz.
        EXPECT_EQ(afterOneBlock[i], std::min(format.blockFrames, capacity));
        EXPECT_EQ(afterManyBlocks[i], capacity);
        EXPECT_EQ(outputs[i]->samples, inputs[i]->samples);
    }
    ASSERT_TRUE(accepted);
    // The ring restarted at the negotiation, so one 48000-frame block leaves 48000 frames rather
    // than the full capacity of 96000.
    EXPECT_EQ(tap.getNumberOfRecordedFrames(), 48000u);
}

} // namespace
} // namespace tessaron
