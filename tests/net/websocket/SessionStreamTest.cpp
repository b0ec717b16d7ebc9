/*
 * Checks that endpointText writes an endpoint as its address and port joined by a colon, with an
 * IPv6 address in square brackets and a port of 0 written as is.
 */
#include "tessaron/net/websocket/SessionStream.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::websocket {
namespace {

TEST(SessionStream, EndpointTextPutsAnIpv6AddressInBrackets) {
    const struct {
        const char* address;
        unsigned short port;
        const char* expected;
    } cases[] = {
        {"127.0.0.1", 12300, "127.0.0.1:12300"},
        {"::1", 443, "[::1]:443"},
        {"fe80::1:2", 0, "[fe80::1:2]:0"},
    };
    for (const auto& each : cases) {
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(each.address), each.port);
        EXPECT_EQ(endpointText(endpoint), each.expected);
    }
}

} // namespace
} // namespace tessaron::websocket
