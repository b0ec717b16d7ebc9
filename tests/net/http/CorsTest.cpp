#include "tessaron/net/http/Cors.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

HttpRequest requestFrom(const std::string& method, const std::string& origin) {
    HttpRequest request;
    request.method = method;
    if (!origin.empty()) {
        request.headers["origin"] = origin;
    }
    return request;
}

CorsConfig allowing(std::unordered_set<std::string> origins) {
    CorsConfig config;
    config.allowedOrigins = std::move(origins);
    return config;
}

struct CorsCase {
    std::string name;
    CorsConfig config;
    std::string method;
    std::string origin;
    std::int32_t status;
    std::map<std::string, std::string> headers;
};

TEST(Cors, AddsHeadersOnlyForAllowedOriginsAndAnswersTheirPreflights) {
    const std::map<std::string, std::string> common = {
        {"Access-Control-Allow-Headers", "Range, Content-Type"},
        {"Access-Control-Allow-Methods", "POST, GET, HEAD, OPTIONS"},
        {"Content-Type", "text/plain"},
    };
    const auto with = [&](std::map<std::string, std::string> extra) {
        extra.insert(common.begin(), common.end());
        return extra;
    };
    const std::map<std::string, std::string> untouched = {{"Content-Type", "text/plain"}};
    CorsConfig credentials = allowing({"*"});
    credentials.allowCredentials = true;
    CorsConfig preflight = allowing({"http://a.test"});
    preflight.allowedMethods = "GET, HEAD, OPTIONS";
    preflight.maxAge = 600;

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
        {"app+x://host:80", "app+x://host:80"},
        {"*", "*"},
        {"null", "null"},
    };
    for (const auto& [entry, expected] : serialized) {
        EXPECT_EQ(serializeOrigin(entry), expected) << entry;
    }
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
        try {
            serializeOrigin(entry);
            ADD_FAILURE() << "took " << entry;
        } catch (const std::invalid_argument& error) {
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
    EXPECT_THROW(serializeOrigins({"http://a.test", "http://b.test/x"}), std::invalid_argument);
}

} // namespace
} // namespace tessaron::http
