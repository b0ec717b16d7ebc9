#include "tessaron/net/websocket/ControlFrameLookahead.h"

#include "support/RawTcpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::websocket {
namespace {

std::string clientFrame(std::uint8_t firstByte, const std::string& payload) {
    const std::vector<std::uint8_t> bytes = test::maskedFrame(firstByte, payload);
    return {bytes.begin(), bytes.end()};
}

struct ControlFramesFound : ControlFrameLookahead::Receiver {
    void onLookaheadPing(std::span<const std::uint8_t> payload) override {
        pings.emplace_back(payload.begin(), payload.end());
    }
    void onLookaheadPong() override { ++pongs; }
    std::vector<std::string> pings;
    int pongs = 0;
};

// What passes on when the stream arrives in pieces of the size given (the last one shorter), each
// read behind room for what the look-ahead holds back, as a session reads.
std::string filterInPieces(ControlFrameLookahead& lookahead, const std::string& stream, std::size_t piece,
                           ControlFramesFound& found) {
    std::string passed;
    std::vector<std::uint8_t> area;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        const std::size_t count = std::min(piece, stream.size() - at);
        area.assign(ControlFrameLookahead::maxHeldBytes + count, 0);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), count,
                    area.begin() + ControlFrameLookahead::maxHeldBytes);
        const std::size_t kept =
            lookahead.filter(area.data(), area.data() + ControlFrameLookahead::maxHeldBytes, count, found);
        passed.append(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    return passed;
}

// Pings and Pongs come out from between data frames of every length form (and from between a
// fragmented message's fragments), however the bytes are cut; the data frames pass on as they
// were, in order.
TEST(ControlFrameLookaheadTest, TakesOutPingsAndPongsFromBetweenDataFramesHoweverTheBytesAreCut) {
    const std::string data = clientFrame(0x81, "command one") + clientFrame(0x82, "") +
                             clientFrame(0x81, std::string(300, 'm')) + clientFrame(0x01, "first fragment") +
                             clientFrame(0x80, std::string(70000, 'l'));
    const std::string stream = clientFrame(0x81, "command one") + clientFrame(0x89, "are you there") +
                               clientFrame(0x82, "") + clientFrame(0x8A, "") + clientFrame(0x81, std::string(300, 'm')) +
                               clientFrame(0x01, "first fragment") + clientFrame(0x89, std::string(125, 'p')) +
                               clientFrame(0x80, std::string(70000, 'l')) + clientFrame(0x8A, "late");
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{131},
                                    std::size_t{4096}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        ControlFrameLookahead lookahead;
        lookahead.start();
        ControlFramesFound found;
        EXPECT_EQ(filterInPieces(lookahead, stream, piece, found), data);
        EXPECT_EQ(found.pings, (std::vector<std::string>{"are you there", std::string(125, 'p')}));
        EXPECT_EQ(found.pongs, 2);
        EXPECT_TRUE(lookahead.holdsNothing());
    }
}

// Started inside a data frame, it passes the rest of that frame first; filtered in place with
// nothing held, it writes over its own input.
TEST(ControlFrameLookaheadTest, StartsInsideADataFrameAndFiltersInPlace) {
    const std::string rest(40, 'r');
    std::string stream = rest + clientFrame(0x89, "x") + clientFrame(0x81, "next");
    ControlFrameLookahead lookahead;
    lookahead.start(rest.size());
    ControlFramesFound found;
    auto* bytes = reinterpret_cast<std::uint8_t*>(stream.data());
    const std::size_t kept = lookahead.filter(bytes, bytes, stream.size(), found);
    EXPECT_EQ(stream.substr(0, kept), rest + clientFrame(0x81, "next"));
    EXPECT_EQ(found.pings, std::vector<std::string>{"x"});
}

// From a Close on, or at what is no well-formed client frame, everything passes on as it came
// (what was held back of the frame included) for the frame reader to judge; the control frames
// before it are still taken out.
TEST(ControlFrameLookaheadTest, PassesEverythingOnFromACloseOrWhatItDoesNotTake) {
    const std::string ping = clientFrame(0x89, "");
    struct Case {
        const char* name;
        std::string from;
    };
    const std::vector<Case> cases{
        {"a Close", clientFrame(0x88, std::string("\x03\xe8", 2)) + ping},
        {"an unmasked frame", std::string("\x81\x02hi", 4) + ping},
        {"a fragmented Ping", clientFrame(0x09, "p") + ping},
        {"a Ping longer than a control frame may be", std::string("\x89\xfe\x00\x7e", 4) + std::string(130, 'x')},
        {"a reserved opcode", clientFrame(0x83, "r") + ping},
        {"a reserved bit", clientFrame(0xC1, "r") + ping},
        {"a length past the limit", std::string("\x82\xff\x00\x00\x00\x00\xff\xff\xff\xff", 10) + ping},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            ControlFrameLookahead lookahead;
            lookahead.start();
            ControlFramesFound found;
            const std::string before = clientFrame(0x81, "command") + ping;
            EXPECT_EQ(filterInPieces(lookahead, before + c.from, piece, found), clientFrame(0x81, "command") + c.from);
            EXPECT_EQ(found.pings.size(), 1u);
            EXPECT_TRUE(lookahead.holdsNothing());
        }
    }
}

} // namespace
} // namespace tessaron::websocket
