/*
 * Checks the queue of a connection's outgoing frames through its public calls. append queues a
 * message's frames under an opcode, and gather collects spans from the front for one write.
 * dropWrittenBytes, dropWrittenFrames or dropWritten then report what that write sent. The tests
 * trace where Ping, Pong and Close land among the fragments of data messages, how a waiting Pong
 * is replaced, what a Close leaves queued, and how queuedBytes and unaskedBytes follow.
 */
#include "tessaron/net/websocket/OutgoingFrames.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

// Frames stand for themselves: one byte naming each ("d1", "P" ...) is all a test needs.
std::vector<std::vector<std::uint8_t>> named(const std::vector<std::string>& names) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& name : names) {
        frames.emplace_back(name.begin(), name.end());
    }
    return frames;
}

// The order the frames go out in, written one at a time.
std::vector<std::string> drain(OutgoingFrames& outgoing) {
    std::vector<std::string> order;
    while (!outgoing.empty()) {
        const std::span<const std::uint8_t> next = outgoing.front();
        order.emplace_back(next.begin(), next.end());
        // front() is copied into the result before dropWritten removes it, so each frame is
        // recorded once and the loop ends when the queue is empty.
        outgoing.dropWritten(false);
    }
    return order;
}

using Order = std::vector<std::string>;

TEST(OutgoingFrames, ControlFramesLeaveAtTheNextFragmentBoundaryInTheirOwnOrder) {
    OutgoingFrames outgoing;
    outgoing.append(named({"a1", "a2", "a3"}), WebSocketOpcode::Binary);
    outgoing.append(named({"b1"}), WebSocketOpcode::Text);
    // The first fragment is being written: the Ping and the Pong go right after it.
    std::vector<std::span<const std::uint8_t>> gathered;
    // With a byte budget of 2, only "a1" is gathered; the Ping and Pong appended next wait until
    // it is reported written, then go before "a2".
    ASSERT_EQ(outgoing.gather(gathered, 64, 2), 1u);
    outgoing.append(named({"ping"}), WebSocketOpcode::Ping);
    outgoing.append(named({"pong"}), WebSocketOpcode::Pong);
    EXPECT_EQ(std::string(gathered[0].begin(), gathered[0].end()), "a1");
    // Returns false here, where no Close was among the frames written; in the Close test it
    // returns true.
    EXPECT_FALSE(outgoing.dropWrittenFrames(1));
    EXPECT_EQ(drain(outgoing), (Order{"ping", "pong", "a2", "a3", "b1"}));
}

TEST(OutgoingFrames, AFramePartlyWrittenFinishesFirst) {
    OutgoingFrames outgoing;
    outgoing.append(named({"long", "rest"}), WebSocketOpcode::Text);
    std::vector<std::span<const std::uint8_t>> gathered;
    ASSERT_EQ(outgoing.gather(gathered, 64, 1024), 2u);
    // Two of the four bytes of "long" are written, so front() then yields the remaining "ng", and
    // the Pong waits until that frame is finished.
    outgoing.dropWrittenBytes(2);
    outgoing.append(named({"pong"}), WebSocketOpcode::Pong);
    EXPECT_EQ(drain(outgoing), (Order{"ng", "pong", "rest"}));
    // Nothing went out: what was gathered is no writer's any more.
    outgoing.append(named({"x1", "x2"}), WebSocketOpcode::Binary);
    ASSERT_EQ(outgoing.gather(gathered, 64, 1024), 2u);
    outgoing.dropWrittenBytes(0);
    outgoing.append(named({"pong"}), WebSocketOpcode::Pong);
    EXPECT_EQ(drain(outgoing), (Order{"pong", "x1", "x2"}));
}

TEST(OutgoingFrames, APongWaitingIsReplacedByTheNextAndItsBytesCountedOnce) {
    OutgoingFrames outgoing;
    outgoing.append(named({"d1", "d2"}), WebSocketOpcode::Binary);
    const std::size_t data = outgoing.queuedBytes();
    for (const char* pong : {"pong1", "pong2", "pong3"}) {
        outgoing.append(named({pong}), WebSocketOpcode::Pong);
    }
    // Each Pong is 5 bytes, yet the total grows by only one Pong and one frameOverhead, so the
    // bytes of each replaced Pong are taken off again.
    EXPECT_EQ(outgoing.queuedBytes(), data + 5 + OutgoingFrames::frameOverhead);
    EXPECT_EQ(drain(outgoing), (Order{"pong3", "d1", "d2"}));
    EXPECT_EQ(outgoing.queuedBytes(), 0u);
}

TEST(OutgoingFrames, ACloseEndsWhatGoesOut) {
    OutgoingFrames outgoing;
    outgoing.append(named({"u1", "u2"}), WebSocketOpcode::Text, true);
    outgoing.append(named({"r1"}), WebSocketOpcode::Text);
    (void)outgoing.front();
    outgoing.append(named({"close"}), WebSocketOpcode::Close);
    outgoing.append(named({"late"}), WebSocketOpcode::Text);
    outgoing.append(named({"pong"}), WebSocketOpcode::Pong);
    // Only two frames stay counted after the Close: one of 2 bytes and the 5-byte Close, each with
    // frameOverhead; the Text and the Pong appended after it add nothing.
    EXPECT_EQ(outgoing.queuedBytes(), 2 + 5 + 2 * OutgoingFrames::frameOverhead);
    EXPECT_EQ(outgoing.unaskedBytes(), 2 + OutgoingFrames::frameOverhead);
    std::vector<std::span<const std::uint8_t>> gathered;
    EXPECT_EQ(outgoing.gather(gathered, 64, 1024), 2u);
    EXPECT_TRUE(outgoing.dropWrittenFrames(2));
    EXPECT_TRUE(outgoing.empty());
    EXPECT_EQ(outgoing.unaskedBytes(), 0u);
}

TEST(OutgoingFrames, AWriteGathersUpToItsByteBudgetAndAtLeastOneFrame) {
    OutgoingFrames outgoing;
    outgoing.append(named({"aaaa", "bbbb", "cccc"}), WebSocketOpcode::Binary);
    std::vector<std::span<const std::uint8_t>> gathered;
    // The frames are 4 bytes each. A budget of 2 still takes one frame, a budget of 5 takes a
    // second because 4 is still under it, a cap of 2 spans stops at two, and 1024 takes all three.
    // Each call gathers again from the front.
    EXPECT_EQ(outgoing.gather(gathered, 64, 2), 1u);
    EXPECT_EQ(outgoing.gather(gathered, 64, 5), 2u);
    EXPECT_EQ(outgoing.gather(gathered, 2, 1024), 2u);
    EXPECT_EQ(outgoing.gather(gathered, 64, 1024), 3u);
}

} // namespace
} // namespace tessaron::websocket
