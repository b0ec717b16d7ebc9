/*
 * Checks ListenerReach, which decides which host addresses a listener opened for a network client
 * may bind, given the address the control server listens on. A default reach permits loopback
 * only, ofServerAddress adds that server address, and narrowedTo keeps what both reaches permit.
 * permits returns a Result<void> whose error message starts with a fixed prefix naming the host.
 */
#include "tessaron/net/ListenerReach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

TEST(ListenerReach, PermitsLoopbackAndWhereItsServerIsReachedOnly) {
    struct Case {
        std::string server;  // empty: a reach made without a server
        std::string host;
        bool permitted;
    };
    const std::vector<Case> cases = {
        {"", "127.0.0.1", true},
        {"", "0.0.0.0", false},
        {"127.0.0.1", "127.0.0.2", true},
        {"127.0.0.1", "::1", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},
        {"127.0.0.1", "0.0.0.0", false},
        {"127.0.0.1", "*", false},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "::", false},
        {"127.0.0.1", "192.168.7.7", false},
        // A name is refused whatever it resolves to.
        {"127.0.0.1", "localhost", false},
        {"192.168.7.7", "192.168.7.7", true},
        {"192.168.7.7", "::ffff:192.168.7.7", true},
        {"192.168.7.7", "127.0.0.1", true},
        {"192.168.7.7", "192.168.7.8", false},
        {"192.168.7.7", "0.0.0.0", false},
        {"0.0.0.0", "0.0.0.0", true},
        {"0.0.0.0", "10.1.2.3", true},
        {"0.0.0.0", "::", false},
        {"0.0.0.0", "fe80::1", false},
        {"::", "::", true},
        {"::", "0.0.0.0", true},
        {"not an address", "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("server '" + c.server + "', host '" + c.host + "'");
        // An empty server field selects the default-constructed reach instead of one built from an
        // address.
        const ListenerReach reach = c.server.empty() ? ListenerReach() : ListenerReach::ofServerAddress(c.server);
        const Result<void> permitted = reach.permits(c.host);
        EXPECT_EQ(permitted.isSuccess(), c.permitted);
        if (permitted.isError()) {
            // Every refusal starts with the same prefix naming the host. The two checks below pin
            // the full texts for a loopback server and for a host name.
            EXPECT_EQ(permitted.error().message.rfind("Cannot listen on '" + c.host + "' for a network client: ", 0), 0u)
                << permitted.error().message;
        }
    }
    EXPECT_EQ(ListenerReach::ofServerAddress("127.0.0.1").permits("0.0.0.0").error().message,
              "Cannot listen on '0.0.0.0' for a network client: the control server listens on 127.0.0.1, so the "
              "listeners its clients open bind to a loopback address.");
    EXPECT_EQ(ListenerReach().permits("localhost").error().message,
              "Cannot listen on 'localhost' for a network client: name a numeric address, such as 127.0.0.1.");
}

// Nested commands of two servers may open only what both servers reach.
TEST(ListenerReach, NarrowsToWhatBothReachesPermit) {
    const ListenerReach everyIPv4 = ListenerReach::ofServerAddress("0.0.0.0");
    const ListenerReach one = ListenerReach::ofServerAddress("192.168.7.7");
    const ListenerReach other = ListenerReach::ofServerAddress("10.0.0.1");
    EXPECT_TRUE(everyIPv4.narrowedTo(one).permits("192.168.7.7").isSuccess());
    EXPECT_TRUE(everyIPv4.narrowedTo(one).permits("0.0.0.0").isError());
    EXPECT_TRUE(one.narrowedTo(everyIPv4).permits("192.168.7.7").isSuccess());
    EXPECT_TRUE(one.narrowedTo(everyIPv4).permits("10.0.0.1").isError());
    EXPECT_TRUE(one.narrowedTo(other).permits("192.168.7.7").isError());
    EXPECT_TRUE(one.narrowedTo(other).permits("10.0.0.1").isError());
    EXPECT_TRUE(one.narrowedTo(other).permits("127.0.0.1").isSuccess());
    EXPECT_TRUE(ListenerReach::ofServerAddress("::").narrowedTo(everyIPv4).permits("::").isError());
}

} // namespace
} // namespace tessaron
