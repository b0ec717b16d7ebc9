/*
 * Checks that HttpMethod values 0 to 6 convert to and from their exact upper-case texts. Values
 * outside that range print as "UNKNOWN". Any other text, including another letter case, an empty
 * string or a trailing space, parses to value 7.
 */
#include "tessaron/net/http/HttpMethod.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::http {
namespace {

TEST(HttpMethod, ConvertsBetweenValuesAndTheirExactTexts) {
    const std::vector<std::string> texts = {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH"};
    for (std::size_t value = 0; value < texts.size(); ++value) {
        EXPECT_EQ(httpMethodToString(static_cast<HttpMethod>(value)), texts[value]);
        EXPECT_EQ(static_cast<int>(httpMethodFromString(texts[value])), static_cast<int>(value));
    }
    EXPECT_EQ(httpMethodToString(static_cast<HttpMethod>(7)), "UNKNOWN");
    EXPECT_EQ(httpMethodToString(static_cast<HttpMethod>(-1)), "UNKNOWN");
    for (const std::string other : {"get", "TRACE", "", "GET "}) {
        EXPECT_EQ(static_cast<int>(httpMethodFromString(other)), 7) << other;
    }
}

} // namespace
} // namespace tessaron::http
