/*
 * Checks computing an accept key, generating client keys from a given random engine, and
 * validating key syntax.
 */
#include "tessaron/net/websocket/WebSocketKeys.h"

#include "tessaron/core/Base64.h"

#include <gtest/gtest.h>

namespace tessaron::websocket {
namespace {

TEST(WebSocketKeys, TheAcceptKeyOfTheProtocolExample) {
    EXPECT_EQ(computeAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The same seed must give the same key, so the key depends only on the engine's draws.
TEST(WebSocketKeys, AGeneratedKeyIsSixteenBytesInBase64AndFollowsTheEngine) {
    std::mt19937 engine(7);
    const std::string first = generateWebSocketKey(engine);
    const std::string second = generateWebSocketKey(engine);
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(Base64::decode(first).size(), 16u);
    EXPECT_NE(first, second);
    std::mt19937 again(7);
    EXPECT_EQ(generateWebSocketKey(again), first);
}

TEST(WebSocketKeys, AValidKeyIsTheBase64OfSixteenBytes) {
    std::mt19937 engine(11);
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(isValidWebSocketKey(generateWebSocketKey(engine)));
    }
    // Each rejected key is malformed: it is empty, misses padding, has a trailing space, lacks '='
    // where it is needed, has '=' mid-text, uses the '-' and '_' alphabet, or is 28 characters
    // long.
    for (const char* key : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ== ",
                            "AAAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAA=A", "AAAAAAAAAAAAAAAAAAAA-_==",
                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
        EXPECT_FALSE(isValidWebSocketKey(key)) << key;
    }
}

} // namespace
} // namespace tessaron::websocket
