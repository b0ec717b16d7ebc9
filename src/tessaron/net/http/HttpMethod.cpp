/*
 * Maps the route methods to and from their text through one table whose order matches the
 * enumerators' values.
 */
#include "tessaron/net/http/HttpMethod.h"

#include <array>

namespace tessaron::http {
namespace {

constexpr std::array<const char*, 7> methodTexts = {"GET", "POST", "PUT", "DELETE",
                                                    "HEAD", "OPTIONS", "PATCH"};

} // namespace

std::string httpMethodToString(HttpMethod method) {
    const auto index = static_cast<std::size_t>(method);
    return index < methodTexts.size() ? methodTexts[index] : "UNKNOWN";
}

HttpMethod httpMethodFromString(const std::string& text) {
    for (std::size_t index = 0; index < methodTexts.size(); ++index) {
        if (text == methodTexts[index]) {
            return static_cast<HttpMethod>(index);
        }
    }
    // Any other text gives the value one past the last enumerator, 7.
    return static_cast<HttpMethod>(methodTexts.size());
}

} // namespace tessaron::http
