#include "tessaron/net/http/Cors.h"

#include <gtest/gtest.h>

#include <map>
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

} // namespace
} // namespace tessaron::http
