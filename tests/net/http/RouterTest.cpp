/*
 * Drives Router::dispatch with hand-built requests and reads back the status and body as one
 * string. Handlers made by answering echo their name and every parameter, so each expected string
 * shows which route ran and what it received. The tests cover first-match order within a method,
 * case-sensitive method names and the * catch-all. They also check a 414 answer for targets longer
 * than maxRegexInputLength, and that a pattern throwing in addRoute leaves no route behind.
 */
#include "tessaron/net/http/Router.h"

#include "tessaron/net/RegexInputLimit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

HttpRequest requestFor(const std::string& method, const std::string& path) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    return request;
}

// Each handler answers with its name and the parameters it got.
RouteHandler answering(const std::string& name) {
    // The name is captured by value because the handler outlives the call that built it.
    return [name](const HttpRequest&, HttpResponse& response, const RouteParams& params) {
        std::string text = name;
        // The expected strings list filepath before type, so parameters come out in key order, not
        // in pattern order.
        for (const auto& [key, value] : params) {
            text += " " + key + "=" + value;
        }
        response = makeOkResponse(text, "text/plain");
    };
}

std::string answer(const Router& router, const std::string& method, const std::string& path) {
    HttpResponse response;
    router.dispatch(requestFor(method, path), response);
    // Status code and body are joined by a space; the router's default body itself begins with the
    // code, hence "404 404 Not Found".
    return std::to_string(response.statusCode) + " " + std::string(response.body.begin(), response.body.end());
}

TEST(Router, HandsEachRequestToTheFirstRouteOfItsMethodWhosePatternMatches) {
    Router router;
    router.addRoute(HttpMethod::GET, "/assets/{type:system|user|output}/{filepath:.+}", answering("get"));
    // Same method and pattern as the route above, so it is never reached: dispatch stops at the
    // first match.
    router.addRoute(HttpMethod::GET, "/assets/{type:system|user|output}/{filepath:.+}", answering("never"));
    router.addRoute(HttpMethod::HEAD, "/assets/{type:system|user|output}/{filepath:.+}", answering("head"));
    router.addRoute(HttpMethod::POST, "/assets/{type:system|user|output}", answering("upload"));
    // With * this OPTIONS route answers any path, as the /anything/at/all case shows.
    router.addRoute(HttpMethod::OPTIONS, "*", answering("preflight"));

    // A lowercase method, a POST path with an extra segment, an unknown asset type and an empty
    // request all find no route and end in 404.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"GET", "/assets/user/a%20b.wav"}, "200 get filepath=a b.wav type=user"},
        {{"HEAD", "/assets/system/x"}, "200 head filepath=x type=system"},
        {{"POST", "/assets/output"}, "200 upload type=output"},
        {{"POST", "/assets/output/a.wav"}, "404 404 Not Found"},
        {{"get", "/assets/user/a.wav"}, "404 404 Not Found"},
        {{"GET", "/assets/temp/a.wav"}, "404 404 Not Found"},
        {{"OPTIONS", "/anything/at/all"}, "200 preflight"},
        {{"", ""}, "404 404 Not Found"},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(answer(router, request.first, request.second), expected) << request.first << " " << request.second;
    }
}

TEST(Router, AnswersTooLongTargetsWith414BeforeTryingAnyRoute) {
    Router router;
    router.addRoute(HttpMethod::GET, "*", answering("any"));
    // Exactly maxRegexInputLength slashes still reach the catch-all; one more is answered 414
    // without any route being tried.
    EXPECT_EQ(answer(router, "GET", std::string(maxRegexInputLength, '/')), "200 any");
    EXPECT_EQ(answer(router, "GET", std::string(maxRegexInputLength + 1, '/')), "414 414 URI Too Long");
}

TEST(Router, APatternErrorAddsNoRoute) {
    Router router;
    EXPECT_THROW(router.addRoute(HttpMethod::GET, "/{id", answering("broken")), std::runtime_error);
    EXPECT_EQ(answer(router, "GET", "/{id"), "404 404 Not Found");
}

} // namespace
} // namespace tessaron::http
