/*
 * Tests parseHttpRequest, which reads a request head from a stream, and the header lookups on the
 * HttpRequest it returns. The parse helper wraps each text in a fresh istringstream, so no case
 * depends on another. Cases cover splitting the request line and header lines, merging repeated
 * headers, and the rules for Content-Length and Transfer-Encoding. They also cover the malformed
 * or ambiguous heads that must throw std::invalid_argument, a cost bound on heads made of many
 * short lines, and the WebSocket upgrade check.
 */
#include "tessaron/net/http/HttpRequest.h"

#include "support/CostRatio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// The stream ends with this call, so a test that needs to see what was left unread builds its own
// stream, as ReadsNothingBeyondTheBlankLine does.
HttpRequest parse(const std::string& text) {
    std::istringstream stream(text);
    return parseHttpRequest(stream);
}

using Headers = std::map<std::string, std::string>;

// The loop also requires contentLength 0 and an empty body in every case, since no case sends a
// length.
TEST(HttpRequest, ParsesTheRequestLineAndHeadersAsTheyCome) {
    struct Case {
        std::string name;
        std::string text;
        std::string method, path, version;
        Headers headers;
    };
    // In the case of repeated names, X-Id 1, X-Id 2 and x-id 3 merge under the first spelling,
    // "X-Id", with values joined by ", " into "1, 2, 3".
    const std::vector<Case> cases = {
        {"plain", "GET /a HTTP/1.1\r\nHost:x\r\n\r\n", "GET", "/a", "HTTP/1.1", {{"Host", "x"}}},
        {"empty lines before the request line", "\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\n", "GET", "/a", "HTTP/1.1",
         {{"Host", "x"}}},
        {"a line of one carriage return ends the headers", "GET / HTTP/1.0\r\nA: 1\r\n\r\nB: 2\r\n", "GET", "/",
         "HTTP/1.0", {{"A", "1"}}},
        {"target kept raw, method not normalised", "get /x%20y?q=1#f\x80 HTTP/1.1\r\n\r\n", "get",
         "/x%20y?q=1#f\x80", "HTTP/1.1", {}},
        {"a version the server does not speak is the server's to refuse", "GET / HTTP/2.0\r\n\r\n", "GET", "/",
         "HTTP/2.0", {}},
        {"names kept, values lose the spaces and tabs around them",
         "POST / HTTP/1.1\r\nX-Odd:\t v a l \r\nEmpty:\r\nBlank: \t \r\nA:b:c\r\nTab:\tt\t\r\n\r\n",
         "POST", "/", "HTTP/1.1",
         {{"X-Odd", "v a l"}, {"Empty", ""}, {"Blank", ""}, {"A", "b:c"}, {"Tab", "t"}}},
        {"lines of one name in any case make one field, as a list",
         "GET / HTTP/1.1\r\nX-Id: 1\r\nX-Id: 2\r\nx-id: 3\r\n\r\n", "GET", "/", "HTTP/1.1",
         {{"X-Id", "1, 2, 3"}}},
        {"ends at end of input without a blank line", "GET / HTTP/1.1\r\nA: 1", "GET", "/", "HTTP/1.1", {{"A", "1"}}},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure reported inside the loop body.
        SCOPED_TRACE(c.name);
        const HttpRequest request = parse(c.text);
        EXPECT_EQ(request.method, c.method);
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.version, c.version);
        EXPECT_EQ(request.headers, c.headers);
        EXPECT_EQ(request.contentLength, 0u);
        EXPECT_TRUE(request.body.empty());
    }
}

// The parser must stop right after the blank line so that the body bytes stay in the stream for
// the caller. Here Content-Length 4 is recorded and getline still returns "body".
TEST(HttpRequest, ReadsNothingBeyondTheBlankLine) {
    std::istringstream stream("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
    const HttpRequest request = parseHttpRequest(stream);
    EXPECT_EQ(request.contentLength, 4u);
    std::string rest;
    std::getline(stream, rest);
    EXPECT_EQ(rest, "body");
}

// Name comparison ignores case. A missing header reads as an empty string, and a prefix such as
// "Hos" does not match.
TEST(HttpRequest, LooksHeadersUpIgnoringCase) {
    const HttpRequest request = parse("GET / HTTP/1.1\r\nhost: lower\r\n\r\n");
    EXPECT_EQ(request.getHeader("Host"), "lower");
    EXPECT_EQ(request.getHeader("HOST"), "lower");
    EXPECT_TRUE(request.hasHeader("hOsT"));
    EXPECT_FALSE(request.hasHeader("Hos"));
    EXPECT_EQ(request.getHeader("Missing"), "");
}

// White space around the value is trimmed. 18446744073709551615, the largest uint64 value, still
// fits. A sign, any non-digit, inner space, a hex prefix, a list or an empty value throws
// invalid_argument. One above the maximum throws std::out_of_range instead.
TEST(HttpRequest, ReadsContentLengthAsDigitsOnly) {
    const std::vector<std::pair<std::string, std::uint64_t>> accepted = {
        {"0", 0},
        {"  42", 42},  // the white space around a value is not part of it
        {"18446744073709551615", 18446744073709551615ull},
    };
    for (const auto& [value, expected] : accepted) {
        EXPECT_EQ(parse("POST / HTTP/1.1\r\ncontent-length: " + value + "\r\n\r\n").contentLength, expected)
            << value;
    }
    for (const std::string value : {"abc", "", " ", "x42", "- 1", "-1", "+5", "5x", "42abc", "5, 5", "0x10"}) {
        EXPECT_THROW(parse("POST / HTTP/1.1\r\nContent-Length: " + value + "\r\n\r\n"), std::invalid_argument)
            << value;
    }
    EXPECT_THROW(parse("POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n"), std::out_of_range);
}

// What two readers could frame differently, or read as another request than it is, is refused.
TEST(HttpRequest, RefusesHeadsThatCouldBeReadTwoWays) {
    // Each entry's lines go between the same POST request line and blank line, so only the header
    // lines differ from case to case.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"two Host lines", "Host: a\r\nhost: b\r\n"},
        {"two different lengths", "Content-Length: 5\r\nContent-Length: 6\r\n"},
        {"a length beside chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n"},
        {"another coding alone", "Transfer-Encoding: gzip\r\n"},
        {"a NUL in a value", "Host: 127.0.0.1" + std::string(1, '\0') + "evil.example\r\n"},
        {"a lone CR in a value", "Host: a\rb\r\n"},
        {"white space before the colon", "Host : evil.example\r\n"},
        {"white space before the name", " Host: a\r\n"},
        {"a line without a colon", "nonsense\r\n"},
        {"an empty name", ": a\r\n"},
    };
    for (const auto& [name, lines] : refused) {
        EXPECT_THROW(parse("POST / HTTP/1.1\r\n" + lines + "\r\n"), std::invalid_argument) << name;
    }
    // Chunked coding in an HTTP/1.0 request is refused, although the same header is accepted under
    // HTTP/1.1 below.
    EXPECT_THROW(parse("POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"), std::invalid_argument);
    // These are whole heads. They cover bare LF line ends, splitting the request line on single
    // spaces into exactly three words, and bytes allowed in the target. They also cover the method
    // token and a version of the form "HTTP/d.d" in upper case.
    const std::vector<std::pair<std::string, std::string>> refusedHeads = {
        {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n"},
        {"a header line ended by LF alone", "GET /a HTTP/1.1\r\nHost: x\nA: 1\r\n\r\n"},
        {"a blank line of LF alone", "GET /a HTTP/1.1\r\nHost: x\r\n\nA: 1\r\n\r\n"},
        {"an empty line of LF alone before the request line", "\nGET /a HTTP/1.1\r\n\r\n"},
        {"a fourth word", "GET /x HTTP/1.1 extra\r\n\r\n"},
        {"two words", "GET /x\r\n\r\n"},
        {"one word", "GET\r\n\r\n"},
        {"two spaces", "GET  /x HTTP/1.1\r\n\r\n"},
        {"a tab between words", "GET\t/x HTTP/1.1\r\n\r\n"},
        {"a NUL in the target", "GET /x" + std::string(1, '\0') + "y HTTP/1.1\r\n\r\n"},
        {"a control byte in the target", "GET /x\x01y HTTP/1.1\r\n\r\n"},
        {"DEL in the target", "GET /x\x7fy HTTP/1.1\r\n\r\n"},
        {"a lone CR in the target", "GET /x\ry HTTP/1.1\r\n\r\n"},
        {"a method that is not a token", "G(T /x HTTP/1.1\r\n\r\n"},
        {"a version without its minor digit", "GET /x HTTP/9\r\n\r\n"},
        {"a version in lower case", "GET /x http/1.1\r\n\r\n"},
        {"a version of two digits", "GET /x HTTP/1.10\r\n\r\n"},
        {"no request line", "\r\n\r\n"},
        {"empty input", ""},
    };
    for (const auto& [name, text] : refusedHeads) {
        EXPECT_THROW(parse(text), std::invalid_argument) << name;
    }

    // Repeated Content-Length lines with equal values are accepted and give that value, unlike the
    // two different lengths refused above.
    const HttpRequest same = parse("POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n");
    EXPECT_EQ(same.contentLength, 5U);
    // "chunked" is matched without case. chunked is set whenever chunked is the last coding, while
    // hasOnlyChunkedCoding also requires that no other coding precedes it.
    const HttpRequest chunked = parse("POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n");
    EXPECT_TRUE(chunked.chunked);
    EXPECT_TRUE(chunked.hasOnlyChunkedCoding());
    const HttpRequest coded = parse("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n");
    EXPECT_TRUE(coded.chunked);
    EXPECT_FALSE(coded.hasOnlyChunkedCoding());
    // Empty list elements are no codings (RFC 9110 5.6.1).
    for (const std::string value : {"chunked,", ", chunked", " ,chunked , ,", "chunked, \t"}) {
        const HttpRequest listed = parse("POST / HTTP/1.1\r\nTransfer-Encoding: " + value + "\r\n\r\n");
        EXPECT_TRUE(listed.chunked) << value;
        EXPECT_TRUE(listed.hasOnlyChunkedCoding()) << value;
    }
    // Naming chunked twice is not "only chunked". Lists with no coding at all, or with a coding
    // after chunked, throw.
    EXPECT_FALSE(parse("POST / HTTP/1.1\r\nTransfer-Encoding: chunked, , chunked\r\n\r\n").hasOnlyChunkedCoding());
    for (const std::string value : {",", " , ", "chunked, ,gzip"}) {
        EXPECT_THROW(parse("POST / HTTP/1.1\r\nTransfer-Encoding: " + value + "\r\n\r\n"), std::invalid_argument)
            << value;
    }
    // Bytes above 0x7f, tabs and ESC inside a value are kept unchanged. Only NUL and a lone CR are
    // refused.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nX: caf\xc3\xa9\t\x1b!\r\n\r\n").getHeader("X"), "caf\xc3\xa9\t\x1b!");
}

// Builds a head of about 16000 bytes from header lines a few bytes long. Every odd step repeats
// the previous name in upper case (h0 then H0), so half the lines merge into an existing field. A
// second head of at least the same size is built from ordinary lines. The printed ratio is the
// cost of the many-lines head over the usual one, and it must stay under costRatioLimit.
TEST(HttpRequest, AHeadOfManyTinyLinesCostsNoMoreThanUsualLinesOfItsLength) {
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; many.size() < 16000; ++i) {
        many += "h" + std::to_string(i) + (i % 2 == 0 ? ":\r\n" : ":\r\nH" + std::to_string(i - 1) + ":\r\n");
    }
    many += "\r\n";
    // As browsers send them: lines of some 60 bytes.
    std::string usual = "GET / HTTP/1.1\r\n";
    // Each line is "X-Usual-N: " plus 48 'v' and CRLF. Lines are added until this head is at least
    // as long as the many-lines head.
    for (int i = 0; usual.size() < many.size(); ++i) {
        usual += "X-Usual-" + std::to_string(i) + ": " + std::string(48, 'v') + "\r\n";
    }
    usual += "\r\n";
    const double ratio = test::costRatio([&] { parse(many); }, [&] { parse(usual); });
    std::printf("many lines / usual lines: %.1f\n", ratio);
    EXPECT_LT(ratio, test::costRatioLimit);
}

// An upgrade needs the method exactly "GET" and an Upgrade value containing "websocket" in any
// case, as "x-websocket-y" shows. It also needs a Connection list holding "upgrade" in any case,
// and no non-zero Content-Length. An explicit length of 0 still counts as an upgrade.
TEST(HttpRequest, RecognisesWebSocketUpgrades) {
    const std::string upgrade = "Upgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"GET /rpc HTTP/1.1\r\n" + upgrade + "\r\n", true},
        {"GET / HTTP/1.1\r\nupgrade: x-websocket-y\r\nCONNECTION: UPGRADE\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n" + upgrade + "Content-Length: 0\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n" + upgrade + "Content-Length: 5\r\n\r\n", false},
        {"POST / HTTP/1.1\r\n" + upgrade + "\r\n", false},
        {"get / HTTP/1.1\r\n" + upgrade + "\r\n", false},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n\r\n", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(isWebSocketUpgrade(parse(text)), expected) << text;
    }
}

} // namespace
} // namespace tessaron::http
