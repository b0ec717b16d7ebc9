/*
 * Tests TapAudioNode inside a graph. It keeps a copy of each processed block, reachable through
 * getTappedBuffer. It calls a set callback once per block during processBuffer, stops calling it
 * once cleared while still copying, and replaces its copy when the block format changes. The
 * fixture adds the tap by reference, connects it from the input node and starts the graph before
 * each test.
 */
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/nodes/diagnostics/TapAudioNode.h"

#include "support/AllocationCounter.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/PlanarBlock.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const tapAudioNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

// in -> tap, the tap added by reference as a host would.
class TapAudioNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(graph.addNode(tap, false).isSuccess());
        ASSERT_TRUE(graph.connect(graph.getInputNode(), std::nullopt, tap, std::nullopt).isSuccess());
        ASSERT_TRUE(graph.start().isSuccess());
    }

    TapAudioNode tap;
    AudioGraph graph;  // declared last, destroyed first: it borrows the tap
};

TEST_F(TapAudioNodeTest, TheCallbackReadsTheCopyOfEachBlockOnTheAudioThread) {
    PlanarBlock input(2, 64, 44100, 1.0f);
    std::vector<float> seen;  // the tapped sample (1, 63) as the callback found it, per block
    // Reserved so that push_back inside the callback does not allocate while allocations are being
    // counted.
    seen.reserve(300);
    tap.setCallback([&] { seen.push_back(tap.getTappedBuffer()->getSample(1, 63)); });
    ASSERT_TRUE(graph.processBuffer(&input.buffer, nullptr));
    ASSERT_NE(tap.getTappedBuffer(), nullptr);
    EXPECT_EQ(tap.getTappedBuffer()->getSampleRate(), 44100u);
    EXPECT_FALSE(tap.getTappedBuffer()->getIsInterleaved());

    // The first block already ran outside the counter and gave the tap its copy, so the remaining
    // 199 blocks must reuse it.
    test::AllocationCounter allocations;
    for (int block = 1; block < 200; ++block) {
        input.fill(static_cast<float>(block));
        ASSERT_TRUE(graph.processBuffer(&input.buffer, nullptr));
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    ASSERT_EQ(seen.size(), 200u);
    for (std::size_t block = 0; block < seen.size(); ++block) {
        // The expected values fit a block value of fill + 100 × channel + frame. Sample (1, 63) is
        // therefore fill + 163, with a fill of 1 for block 0 and the block number after that.
        ASSERT_EQ(seen[block], (block == 0 ? 1.0f : static_cast<float>(block)) + 100.0f + 63.0f) << block;
    }

    // Without a callback the copy is still kept.
    tap.clearCallback();
    input.fill(-7.0f);
    ASSERT_TRUE(graph.processBuffer(&input.buffer, nullptr));
    // The count stays at 200, so the cleared callback was not run.
    EXPECT_EQ(seen.size(), 200u);
    // -7 + 5 on channel 0 gives -2, so the copy was still updated.
    EXPECT_EQ(tap.getTappedBuffer()->getSample(0, 5), -2.0f);
}

TEST_F(TapAudioNodeTest, ANewFormatGivesANewBuffer) {
    PlanarBlock stereo(2, 64, 48000, 1.0f);
    ASSERT_TRUE(graph.processBuffer(&stereo.buffer, nullptr));
    PlanarBlock mono(1, 128, 16000, 3.0f);
    ASSERT_TRUE(graph.processBuffer(&mono.buffer, nullptr));
    const AudioBuffer<float>& tapped = *tap.getTappedBuffer();
    EXPECT_EQ(tapped.getNumberOfChannels(), 1u);
    EXPECT_EQ(tapped.getNumberOfFrames(), 128u);
    EXPECT_EQ(tapped.getSampleRate(), 16000u);
    // 3 + 127 = 130: the last frame of the mono fill.
    EXPECT_EQ(tapped.getSample(0, 127), 130.0f);
}

} // namespace
} // namespace tessaron
