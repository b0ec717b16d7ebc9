/*
 * Turns a route text with {name} or {name:regex} placeholders into a std::regex and its parameter
 * names. It then matches request paths against that regex and fills the named parameters with the
 * URL-decoded captures.
 */
#include "tessaron/net/http/RoutePattern.h"

#include "tessaron/net/RegexInputLimit.h"
#include "tessaron/net/http/UrlDecode.h"

#include <stdexcept>
#include <string_view>

namespace tessaron::http {
namespace {

void appendLiteral(std::string& expression, const std::string& literal) {
    constexpr std::string_view escaped = ".+?^$()[]|\\";
    for (const char c : literal) {
        // In literal text, * is a wildcard that matches any run of characters, slashes included.
        if (c == '*') {
            expression += ".*";
            continue;
        }
        if (escaped.find(c) != std::string_view::npos) {
            expression += '\\';
        }
        expression += c;
    }
}

std::regex buildRegex(const std::string& text, const std::string& expression) {
    try {
        return std::regex(expression, std::regex::ECMAScript);
    } catch (const std::regex_error& error) {
        // Regex errors surface as runtime_error naming the route text, like the placeholder
        // errors.
        throw std::runtime_error("Invalid route pattern: " + text + " - " + error.what());
    }
}

} // namespace

std::pair<std::string, std::vector<std::string>> compileRoutePattern(const std::string& text) {
    std::string expression;
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string::npos) {
            appendLiteral(expression, text.substr(pos));
            break;
        }
        appendLiteral(expression, text.substr(pos, open - pos));
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string::npos) {
            throw std::runtime_error("Unclosed parameter placeholder in route pattern: " + text);
        }
        const std::string body = text.substr(open + 1, close - open - 1);
        const std::size_t colon = body.find(':');
        const std::string name = body.substr(0, colon);
        // Without :regex a parameter matches one path segment; the text after the first colon is
        // used unchanged as a regular expression. For example, /users/{id}/files/{name:.+}
        // compiles to /users/([^/]+)/files/(.+) with the names id and name.
        const std::string parameterExpression = colon == std::string::npos ? "[^/]+" : body.substr(colon + 1);
        if (name.empty()) {
            throw std::runtime_error("Empty parameter name in route pattern: " + text);
        }
        names.push_back(name);
        expression += "(" + parameterExpression + ")";
        pos = close + 1;
    }
    return {expression, names};
}

RoutePattern::RoutePattern(const std::string& text) : pattern(text) {
    auto [expression, names] = compileRoutePattern(text);
    regex = buildRegex(text, expression);
    paramNames = std::move(names);
}

bool RoutePattern::match(const std::string& path, RouteParams& params) const {
    // Paths failing fitsRegexInputLimit are refused before regex_match runs.
    if (!fitsRegexInputLimit(path)) {
        return false;
    }
    std::smatch groups;
    if (!std::regex_match(path, groups, regex)) {
        return false;
    }
    // params is cleared only once the path matches, so a failed match leaves it as it was.
    params.clear();
    // Group 0 is the whole match, hence i + 1. The bound on groups keeps the loop in range when
    // there are fewer capture groups than names.
    for (std::size_t i = 0; i < paramNames.size() && i + 1 < groups.size(); ++i) {
        params[paramNames[i]] = urlDecode(groups[i + 1].str());
    }
    return true;
}

} // namespace tessaron::http
