#pragma once

#include "tessaron/core/Export.h"

#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::http {

// Placeholder name to its percent-decoded value.
using RouteParams = std::map<std::string, std::string>;

// A route text such as "/assets/{type:system|user|output}/{filepath:.+}" compiled once into an
// ECMAScript expression with one capture group per placeholder. "{name}" matches one path
// segment, "{name:expression}" the expression (which ends at the first "}" and should group
// with "(?:"); in the literal text "*" matches anything and every other character itself.
class TESSARON_API RoutePattern {
public:
    // Throws std::runtime_error "Unclosed parameter placeholder in route pattern: <text>",
    // "Empty parameter name in route pattern: <text>" or
    // "Invalid route pattern: <text> - <the regex library's description>".
    explicit RoutePattern(const std::string& text);

    // True when the whole path matches; params is then cleared and filled. A path longer than
    // maxRegexInputLength never matches.
    bool match(const std::string& path, RouteParams& params) const;

    std::string pattern;
    std::regex regex;
    // The i-th name belongs to capture group i + 1.
    std::vector<std::string> paramNames;
};

// The translation behind RoutePattern: the expression text and the placeholder names in order.
TESSARON_API std::pair<std::string, std::vector<std::string>> compileRoutePattern(const std::string& text);

} // namespace tessaron::http
