/*
 * Checks RoutePattern from three sides: how compileRoutePattern turns placeholders into regex
 * groups and escapes literal text, how whole paths are matched and their parameter values
 * percent-decoded, and the runtime_error texts for malformed patterns. The matching cases fill the
 * parameter map with a stale entry first. That shows a failed match leaves the map untouched,
 * while a successful one replaces it. The last test runs the matcher on a separate std::thread at
 * maxRegexInputLength and one character past it.
 */
#include "tessaron/net/http/RoutePattern.h"

#include "tessaron/net/RegexInputLimit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::http {
namespace {

// Shared by several cases: the alternation limits the first segment to three words, while .+ lets
// the second one span slashes.
const std::string assets = "/assets/{type:system|user|output}/{filepath:.+}";

TEST(RoutePattern, TranslatesPlaceholdersAndEscapesLiterals) {
    struct Case {
        std::string text;
        std::string expression;
        std::vector<std::string> names;
    };
    // Each case traces one rule. A bare {id} becomes ([^/]+) and cannot cross a slash. Only the
    // first colon splits name from expression, so \d+:\d+ stays whole. A * becomes .* and every
    // regex metacharacter outside braces is escaped. A repeated name is listed twice, and an empty
    // pattern gives an empty expression.
    const std::vector<Case> cases = {
        {assets, "/assets/(system|user|output)/(.+)", {"type", "filepath"}},
        {"/assets/{type:system|user|output}", "/assets/(system|user|output)", {"type"}},
        {"/items/{id}", "/items/([^/]+)", {"id"}},
        {"/t/{time:\\d+:\\d+}", "/t/(\\d+:\\d+)", {"time"}},
        {"/files/*", "/files/.*", {}},
        {"/a.b+c?^$()[]|\\", "/a\\.b\\+c\\?\\^\\$\\(\\)\\[\\]\\|\\\\", {}},
        {"{a}{a}", "([^/]+)([^/]+)", {"a", "a"}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The result unpacks into the expression text and the parameter names, in the order they
        // appear in the pattern.
        const auto [expression, names] = compileRoutePattern(c.text);
        EXPECT_EQ(expression, c.expression);
        EXPECT_EQ(names, c.names);
    }
}

TEST(RoutePattern, MatchesWholePathsAndDecodesTheValues) {
    struct Case {
        std::string pattern;
        std::string path;
        bool matches;
        RouteParams params;
    };
    // The match is anchored at both ends, so a trailing slash or an extra segment fails. Values
    // are decoded after matching: %2F passes [^/]+ and only then becomes /. A query string is not
    // stripped, so .+ takes it. With {a}-{a} the map keeps one value, the later one.
    const std::vector<Case> cases = {
        {assets, "/assets/user/songs/a%20b.wav", true, {{"type", "user"}, {"filepath", "songs/a b.wav"}}},
        {assets, "/assets/temp/a.wav", false, {}},
        {assets, "/assets/user/", false, {}},
        {assets, "/assets/user/a.wav?x=1", true, {{"type", "user"}, {"filepath", "a.wav?x=1"}}},
        {"/assets/{type:system|user|output}", "/assets/output", true, {{"type", "output"}}},
        {"/assets/{type:system|user|output}", "/assets/output/", false, {}},
        {"{anything}", "abc%2F", true, {{"anything", "abc/"}}},
        {"{anything}", "/x", false, {}},
        {"/items/{id}", "/items/1/2", false, {}},
        {"/files/*", "/files/", true, {}},
        {"/files/*", "/files/a/b", true, {}},
        {"/a.b", "/a.b", true, {}},
        {"/a.b", "/axb", false, {}},
        {"{a}-{a}", "x-y", true, {{"a", "y"}}},
        // A group of its own inside an expression shifts the later parameters.
        {"/{pair:(a)b}/{next}", "/ab/c", true, {{"pair", "ab"}, {"next", "a"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.path);
        // The map is non-empty before each match. A failed match must leave it exactly as it was,
        // and a successful one must hold only the route's parameters, with the stale key gone.
        const RouteParams stale{{"stale", "entry"}};
        RouteParams params = stale;
        const RoutePattern pattern(c.pattern);
        EXPECT_EQ(pattern.match(c.path, params), c.matches);
        EXPECT_EQ(params, c.matches ? c.params : stale);
        // The source text stays available, unchanged, as the public pattern member.
        EXPECT_EQ(pattern.pattern, c.pattern);
    }
}

TEST(RoutePattern, RefusesBrokenPatternsWithTheirTexts) {
    // Returns the what() text of the constructor's runtime_error, or "no error" when construction
    // succeeds, so each expectation compares a single string.
    const auto messageOf = [](const std::string& text) {
        try {
            RoutePattern pattern(text);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf("/a/{id"), "Unclosed parameter placeholder in route pattern: /a/{id");
    EXPECT_EQ(messageOf("/a/{:x}"), "Empty parameter name in route pattern: /a/{:x}");
    EXPECT_EQ(messageOf("/a/{}"), "Empty parameter name in route pattern: /a/{}");
    // Only the prefix is compared, because the regex engine's own message follows the dash.
    EXPECT_EQ(messageOf("/a/{x:(}").rfind("Invalid route pattern: /a/{x:(} - ", 0), 0u);
    // A counted repetition is cut at its "}": the rest is literal text, the group unbalanced.
    EXPECT_EQ(messageOf("/{n:\\d{2}}").rfind("Invalid route pattern: ", 0), 0u);
}

TEST(RoutePattern, MatchesPathsUpToTheRegexLimitOnANetworkThreadAndRefusesLongerOnes) {
    // The matcher recurses per character: run it where the server runs it, on a thread's stack.
    const RoutePattern pattern(assets);
    const std::string prefix = "/assets/user/";
    // Pads the prefix with 'a' to exactly maxRegexInputLength characters, all of it inside the
    // filepath group; adding one more 'a' puts the path one past the limit.
    const std::string atLimit = prefix + std::string(maxRegexInputLength - prefix.size(), 'a');
    bool matchedAtLimit = false;
    // Both flags start opposite to the expected outcome, so a thread body that never ran fails
    // both expectations.
    bool matchedAboveLimit = true;
    std::thread network([&] {
        RouteParams params;
        matchedAtLimit = pattern.match(atLimit, params);
        matchedAboveLimit = pattern.match(atLimit + "a", params);
    });
    // Joining before the flags are read orders the thread's writes before the checks.
    network.join();
    EXPECT_TRUE(matchedAtLimit);
    EXPECT_FALSE(matchedAboveLimit);
}

} // namespace
} // namespace tessaron::http
