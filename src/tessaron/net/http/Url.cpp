/*
 * Splits a URL string into scheme, host, port, path, query and fragment with one regular
 * expression, after refusing input longer than maxRegexInputLength, and prints the parts for
 * diagnostics.
 */
#include "tessaron/net/http/Url.h"

#include "tessaron/net/RegexInputLimit.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace tessaron::http {
namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

Url Url::parse(const std::string& url) {
    if (!fitsRegexInputLimit(url)) {
        throw std::invalid_argument("Invalid URL format: longer than " + std::to_string(maxRegexInputLength) +
                                    " characters");
    }
    // Never destroyed: a client node's thread may parse a URL while the process exits.
    static const auto& expression = *new std::regex(R"(^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?)",
                                                    std::regex::ECMAScript);
    std::smatch groups;
    if (!std::regex_match(url, groups, expression)) {
        throw std::invalid_argument("Invalid URL format: " + url);
    }
    Url parsed;
    // Groups 2, 4, 5, 7 and 9 are the parts without their ":", "//", "?" and "#"; an absent part
    // reads as empty.
    parsed.scheme = groups[2].str();
    const std::string authority = groups[4].str();
    parsed.path = groups[5].str();
    parsed.query = groups[7].str();
    parsed.fragment = groups[9].str();

    // The last ":" splits off the port only when every character after it is a digit: "[::1]:8080"
    // gives host "[::1]" and port "8080", while "[::1]" stays whole (after its last colon comes
    // "1]") and "host:" keeps its colon, since allDigits refuses the empty text.
    const std::size_t colon = authority.rfind(':');
    const std::string candidate = colon == std::string::npos ? "" : authority.substr(colon + 1);
    if (allDigits(candidate)) {
        parsed.host = authority.substr(0, colon);
        parsed.port = candidate;
    } else {
        parsed.host = authority;
    }
    return parsed;
}

std::ostream& operator<<(std::ostream& stream, const Url& url) {
    return stream << "Scheme: '" << url.getScheme() << "'\n"
                  << "Host: '" << url.getHost() << "'\n"
                  << "Port: '" << url.getPort() << "'\n"
                  << "Path: '" << url.getPath() << "'\n"
                  << "Query: '" << url.getQuery() << "'\n"
                  << "Fragment: '" << url.getFragment() << "'\n";
}

} // namespace tessaron::http
