/*
 * Checks how Url::parse splits text into scheme, host, port, path, query and fragment, that it
 * refuses a line break after '#' and input longer than maxRegexInputLength, and how a Url prints.
 * Parts gathers the six getters so one comparison covers them all.
 */
#include "tessaron/net/http/Url.h"

#include "tessaron/net/RegexInputLimit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::http {
namespace {

struct Parts {
    std::string scheme, host, port, path, query, fragment;
    bool operator==(const Parts&) const = default;
};

Parts partsOf(const Url& url) {
    return {url.getScheme(), url.getHost(), url.getPort(), url.getPath(), url.getQuery(), url.getFragment()};
}

std::ostream& operator<<(std::ostream& stream, const Parts& parts) {
    return stream << parts.scheme << "|" << parts.host << "|" << parts.port << "|" << parts.path << "|"
                  << parts.query << "|" << parts.fragment;
}

// A port is taken only when the text after the last ':' of the authority is all digits and not
// empty, so "host1:" and "host1:80a" stay whole in the host. User info stays in the host, empty
// '?' and '#' give empty parts, and without "//" the rest after the scheme is the path.
TEST(Url, SplitsTheSixComponentsAndATrailingAllDigitPort) {
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"ws://host1:12324/chat?room=1#top", {"ws", "host1", "12324", "/chat", "room=1", "top"}},
        {"wss://host1", {"wss", "host1", "", "", "", ""}},
        {"ws://host1:/x", {"ws", "host1:", "", "/x", "", ""}},
        {"ws://[::1]:8080/", {"ws", "[::1]", "8080", "/", "", ""}},
        {"ws://[::1]/", {"ws", "[::1]", "", "/", "", ""}},
        {"ws://user:pw@host1:99/", {"ws", "user:pw@host1", "99", "/", "", ""}},
        {"ws://user:pw@host1/", {"ws", "user:pw@host1", "", "/", "", ""}},
        {"ws://host1:80a/", {"ws", "host1:80a", "", "/", "", ""}},
        {"/only/a/path", {"", "", "", "/only/a/path", "", ""}},
        {"", {"", "", "", "", "", ""}},
        {"WSS://h", {"WSS", "h", "", "", "", ""}},
        {"ws://h/p?#", {"ws", "h", "", "/p", "", ""}},
        {"ws://h?a=%20b#x#y", {"ws", "h", "", "", "a=%20b", "x#y"}},
        {"ws://h/a\nb", {"ws", "h", "", "/a\nb", "", ""}},
        {"mailto:me@example", {"mailto", "", "", "me@example", "", ""}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(partsOf(Url::parse(text)), expected) << text;
    }
}

TEST(Url, RefusesALineBreakAfterTheFragmentMark) {
    // Both a line feed and a carriage return after '#' make parse throw with the whole input in
    // the message.
    for (const std::string text : {"ws://h/#a\nb", "ws://h/#\r"}) {
        try {
            Url::parse(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid URL format: " + text);
        }
    }
}

TEST(Url, ParsesURLsUpToTheRegexLimitOnANetworkThreadAndRefusesLongerOnes) {
    const std::string prefix = "ws://h/";
    const std::string atLimit = prefix + std::string(maxRegexInputLength - prefix.size(), 'p');
    std::string pathAtLimit;
    std::string refusal;
    // Parsing runs on a std::thread of its own; both the input at the limit and the refusal of a
    // longer one are checked there.
    std::thread network([&] {
        pathAtLimit = Url::parse(atLimit).getPath();
        try {
            Url::parse(atLimit + "p");
        } catch (const std::invalid_argument& error) {
            refusal = error.what();
        }
    });
    network.join();
    EXPECT_EQ(pathAtLimit.size(), maxRegexInputLength - 6);
    EXPECT_EQ(refusal, "Invalid URL format: longer than 2048 characters");
}

TEST(Url, PrintsSixQuotedLines) {
    std::ostringstream text;
    // Each component prints on its own line, quoted, in the order scheme, host, port, path, query,
    // fragment.
    text << Url::parse("ws://h:1/p?q#f");
    EXPECT_EQ(text.str(), "Scheme: 'ws'\nHost: 'h'\nPort: '1'\nPath: '/p'\nQuery: 'q'\nFragment: 'f'\n");
}

} // namespace
} // namespace tessaron::http
