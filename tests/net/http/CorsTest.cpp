/*
 * Tests the CORS helpers. applyCors adds access-control headers to a response when the request's
 * Origin is allowed, and turns an allowed OPTIONS request into a 204 answer. serializeOrigin
 * writes a configured origin the way a browser sends it, or throws std::invalid_argument naming
 * the reason. serializeOrigins does this for a whole list, so configured entries and Origin
 * headers meet in one written form. isOriginAllowed then compares a request's Origin with that set
 * as plain text.
 */
#include "tessaron/net/http/Cors.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// An empty origin leaves the header out, so the request carries no Origin at all; the header is
// stored under the lower-case name.
HttpRequest requestFrom(const std::string& method, const std::string& origin) {
    HttpRequest request;
    request.method = method;
    if (!origin.empty()) {
        request.headers["origin"] = origin;
    }
    return request;
}

// A CorsConfig with only allowedOrigins set; every other field keeps its default, such as the
// 86400-second age the plain preflight row expects.
CorsConfig allowing(std::unordered_set<std::string> origins) {
    CorsConfig config;
    config.allowedOrigins = std::move(origins);
    return config;
}

// One row: the config and the request, then the status and the full header map the response must
// have afterwards.
struct CorsCase {
    std::string name;
    CorsConfig config;
    std::string method;
    std::string origin;
    std::int32_t status;
    std::map<std::string, std::string> headers;
};

TEST(Cors, AddsHeadersOnlyForAllowedOriginsAndAnswersTheirPreflights) {
    // Headers every accepted origin gets under the default config, plus the Content-Type each
    // response starts with.
    const std::map<std::string, std::string> common = {
        {"Access-Control-Allow-Headers", "Range, Content-Type"},
        {"Access-Control-Allow-Methods", "POST, GET, HEAD, OPTIONS"},
        {"Content-Type", "text/plain"},
    };
    // std::map::insert keeps keys already present, so the entries in extra stay as given and the
    // common ones fill in the rest.
    const auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(common.begin(), common.end());
        return extra;
    };
    // A refused or absent origin leaves the response with only the header it had.
    const std::map<std::string, std::string> untouched = {{"Content-Type", "text/plain"}};
    CorsConfig credentials = allowing({"*"});
    credentials.allowCredentials = true;
    // Own methods and a 600-second age; that row spells out all its headers, since its methods
    // differ from the common ones.
    CorsConfig preflight = allowing({"http://a.test"});
    preflight.allowedMethods = "GET, HEAD, OPTIONS";
    preflight.maxAge = 600;

    // The wildcard echoes "*" without Vary, and a listed origin is echoed with "Vary: Origin". The
    // wildcard wins when both match, and origins compare with letter case. An allowed OPTIONS
    // request gets 204 and Access-Control-Max-Age. A method other than exactly "OPTIONS" is
    // handled as a plain request.
    const std::vector<CorsCase> cases = {
        {"wildcard", allowing({"*"}), "GET", "http://a.test", 200, with({{"Access-Control-Allow-Origin", "*"}})},
        {"wildcard without Origin", allowing({"*"}), "GET", "", 200, untouched},
        {"listed origin", allowing({"http://a.test"}), "GET", "http://a.test", 200,
         with({{"Access-Control-Allow-Origin", "http://a.test"}, {"Vary", "Origin"}})},
        {"wildcard wins over a listed origin", allowing({"*", "http://a.test"}), "GET", "http://a.test", 200,
         with({{"Access-Control-Allow-Origin", "*"}})},
        {"other origin", allowing({"http://a.test"}), "GET", "http://b.test", 200, untouched},
        {"origin in other letter case", allowing({"http://a.test"}), "GET", "http://A.test", 200, untouched},
        {"credentials", credentials, "GET", "http://a.test", 200,
         with({{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Credentials", "true"}})},
        {"preflight", allowing({"http://a.test"}), "OPTIONS", "http://a.test", 204,
         with({{"Access-Control-Allow-Origin", "http://a.test"}, {"Vary", "Origin"},
               {"Access-Control-Max-Age", "86400"}})},
        {"preflight with own methods and age", preflight, "OPTIONS", "http://a.test", 204,
         {{"Access-Control-Allow-Headers", "Range, Content-Type"},
          {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
          {"Access-Control-Allow-Origin", "http://a.test"},
          {"Access-Control-Max-Age", "600"},
          {"Content-Type", "text/plain"},
          {"Vary", "Origin"}}},
        {"preflight from a refused origin", allowing({"http://a.test"}), "OPTIONS", "http://b.test", 200, untouched},
        {"no origins configured", allowing({}), "OPTIONS", "http://a.test", 200, untouched},
        {"lower-case method is no preflight", allowing({"*"}), "options", "http://a.test", 200,
         with({{"Access-Control-Allow-Origin", "*"}})},
    };
    for (const CorsCase& c : cases) {
        // A fresh response stays 200 OK unless applyCors makes a preflight answer, and its body
        // must stay empty either way.
        HttpResponse response;
        response.headers["Content-Type"] = "text/plain";
        applyCors(c.config, requestFrom(c.method, c.origin), response);
        EXPECT_EQ(response.statusCode, c.status) << c.name;
        EXPECT_EQ(response.statusMessage, c.status == 204 ? "No Content" : "OK") << c.name;
        EXPECT_EQ(response.headers, c.headers) << c.name;
        EXPECT_TRUE(response.body.empty()) << c.name;
    }
}

// An entry names the origin a browser sends for the same place, written as the browser writes it.
TEST(Cors, AllowedOriginsAreSerializedAsBrowsersSendThemOrRefused) {
    // Scheme and host go to lower case, and IPv6 addresses are shortened and lowered. A default
    // port (80 for http and ws, 443 for https and wss) or an empty port is dropped, a port loses
    // its leading zeros, and a trailing "/" goes. "*" and "null" pass unchanged.
    const std::vector<std::pair<std::string, std::string>> serialized = {
        {"http://studio.lan:8080", "http://studio.lan:8080"},
        {"HTTP://Studio.LAN:8080", "http://studio.lan:8080"},
        {"http://[FD99:88::1]", "http://[fd99:88::1]"},
        {"http://[fd99:0088:0:0::1]:8080/", "http://[fd99:88::1]:8080"},
        {"https://192.168.1.5/", "https://192.168.1.5"},
        {"http://host:80", "http://host"},
        {"https://host:443", "https://host"},
        {"https://host:80", "https://host:80"},
        {"http://host:0080", "http://host"},
        {"http://host:", "http://host"},
        {"ws://[fd99:88::1]:80", "ws://[fd99:88::1]"},
        {"WSS://host:443/", "wss://host"},
        {"*", "*"},
        {"null", "null"},
    };
    for (const auto& [entry, expected] : serialized) {
        EXPECT_EQ(serializeOrigin(entry), expected) << entry;
    }
    // Each entry is paired with the reason its error message must give.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"http://host/app", "has a path, a query or a fragment"},
        {"http://host/?", "has a path, a query or a fragment"},
        {"http://host?x=1", "has a path, a query or a fragment"},
        {"http://host#top", "has a path, a query or a fragment"},
        {"host:8080", "has no scheme"},
        {"//host", "has no scheme"},
        {"1http://host", "has no scheme"},
        {"http://", "has no host"},
        {"http://:8080", "has no host"},
        {"http://user@host", "names a user"},
        {"http://host:65536", "has a port that is not a number from 0 to 65535"},
        {"http://host:99999999999", "has a port that is not a number from 0 to 65535"},
        {"http://host:8o", "has a port that is not a number from 0 to 65535"},
        {"http://[fd99::zz]", "has an IPv6 address that does not read as one"},
        {"http://[fd99::1", "has an IPv6 address that does not read as one"},
        {"http://[fd99::1]x", "has text after its IPv6 address"},
        {"http://fd99::1", "has an IPv6 address outside square brackets"},
        {"http://ho st", "holds a space"},
        {"http://h\xc3\xb6st", "holds a space"},
        {"http://host%2e", "has a character that no host name holds"},
        {"", "has no scheme"},
    };
    for (const auto& [entry, why] : refused) {
        // serializeOrigin must throw for each entry; one that returns is reported as taken.
        try {
            serializeOrigin(entry);
            ADD_FAILURE() << "took " << entry;
        } catch (const std::invalid_argument& error) {
            // The message must contain "Allowed origin '", the entry, "' " and the reason, and may
            // hold more text around them.
            EXPECT_NE(std::string(error.what()).find("Allowed origin '" + entry + "' " + why), std::string::npos)
                << error.what();
        }
    }
    // Compared as text with the header once serialized; a header in other letters is no browser's.
    const std::unordered_set<std::string> allowed = serializeOrigins({"HTTP://[FD99:88::1]:80/", "https://a.test:443"});
    EXPECT_EQ(allowed, (std::unordered_set<std::string>{"http://[fd99:88::1]", "https://a.test"}));
    EXPECT_TRUE(isOriginAllowed(allowed, requestFrom("GET", "http://[fd99:88::1]")));
    EXPECT_TRUE(isOriginAllowed(allowed, requestFrom("GET", "https://a.test")));
    EXPECT_FALSE(isOriginAllowed(allowed, requestFrom("GET", "http://a.test")));
    EXPECT_FALSE(isOriginAllowed(allowed, requestFrom("GET", "https://a.test:8443")));
    // One malformed entry makes the whole list throw rather than being skipped.
    EXPECT_THROW(serializeOrigins({"http://a.test", "http://b.test/x"}), std::invalid_argument);
}

// A host is written as a browser writes the origin of a URL naming it: a number in any IPv4 form
// (one to four parts, each decimal, octal after "0" or hex after "0x") as the dotted address, an
// IPv6 address in hex with its first longest run of zero pieces (two or more) compressed, even one
// that maps an IPv4 address. Only http, https, ws and wss have such origins.
TEST(Cors, OriginHostsAndSchemesFollowTheUrlStandard) {
    // The expected result of one entry.
    struct OriginCase {
        std::string entry;
        // Empty: refused, with this reason.
        std::string serialized;
        std::string reason;
    };
    const std::string notAnAddress = "has a host that ends in a number but is no IPv4 address";
    const std::string otherScheme = "has a scheme other than http, https, ws and wss";
    const std::vector<OriginCase> cases = {
        {"http://127.0.0.1", "http://127.0.0.1", ""},
        {"http://127.1", "http://127.0.0.1", ""},
        {"http://127.0.1:8080", "http://127.0.0.1:8080", ""},
        {"http://10.258", "http://10.0.1.2", ""},
        {"http://2130706433", "http://127.0.0.1", ""},
        {"http://0x7f.0.0.1", "http://127.0.0.1", ""},
        {"http://0X7F.1", "http://127.0.0.1", ""},
        {"http://0177.0.0.01", "http://127.0.0.1", ""},
        {"http://0x7f000001", "http://127.0.0.1", ""},
        {"http://4294967295", "http://255.255.255.255", ""},
        {"http://1.2.3.4.:80", "http://1.2.3.4", ""},
        {"http://0x", "http://0.0.0.0", ""},
        {"http://1.2.3.256", "", notAnAddress},
        {"http://256.1.1.1", "", notAnAddress},
        {"http://1.65536", "http://1.1.0.0", ""},
        {"http://1.16777216", "", notAnAddress},
        {"http://4294967296", "", notAnAddress},
        {"http://99999999999999999999999", "", notAnAddress},
        {"http://1.2.3.4.5", "", notAnAddress},
        {"http://1..3.4", "", notAnAddress},
        {"http://09.1.1.1", "", notAnAddress},
        {"http://studio.1", "", notAnAddress},
        {"http://1.2.3.a", "http://1.2.3.a", ""},
        {"http://0x7g", "http://0x7g", ""},
        {"http://studio.lan.", "http://studio.lan.", ""},
        {"http://[::ffff:127.0.0.1]", "http://[::ffff:7f00:1]", ""},
        {"http://[::FFFF:7F00:1]:8080", "http://[::ffff:7f00:1]:8080", ""},
        {"http://[::127.0.0.1]", "http://[::7f00:1]", ""},
        {"http://[1:0:0:2:0:0:0:3]", "http://[1:0:0:2::3]", ""},
        {"http://[1:0:0:2:0:0:3:4]", "http://[1::2:0:0:3:4]", ""},
        {"http://[1:0:2:3:4:5:6:7]", "http://[1:0:2:3:4:5:6:7]", ""},
        {"http://[0:0:0:0:0:0:0:0]", "http://[::]", ""},
        {"http://[1::]", "http://[1::]", ""},
        {"https://[0001:0DB8::0:1]:443", "https://[1:db8::1]", ""},
        {"ws://127.1:80", "ws://127.0.0.1", ""},
        {"wss://[::1]:443/", "wss://[::1]", ""},
        {"ftp://host", "", otherScheme},
        {"foo://host", "", otherScheme},
        {"app+x://host:80", "", otherScheme},
        {"file:///tmp/page.html", "", otherScheme},
    };
    // An entry that returns must give the expected text, and one that throws must be a refused row
    // with the expected reason.
    for (const OriginCase& c : cases) {
        try {
            EXPECT_EQ(serializeOrigin(c.entry), c.serialized) << c.entry;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("Allowed origin '" + c.entry + "' " + c.reason), std::string::npos)
                << error.what();
            EXPECT_TRUE(c.serialized.empty()) << c.entry;
        }
    }
}

} // namespace
} // namespace tessaron::http
