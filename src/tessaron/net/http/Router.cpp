/*
 * Matches requests to routes in the order they were added. dispatch and acceptsBody share one
 * lookup through find, so a body check sees the same route, parameters and refusal that the
 * handler would.
 */
#include "tessaron/net/http/Router.h"

#include "tessaron/net/RegexInputLimit.h"

#include <utility>

namespace tessaron::http {

void Router::addRoute(HttpMethod method, const std::string& pattern, RouteHandler handler, BodyCheck bodyCheck) {
    routes.push_back(Route{method, RoutePattern(pattern), std::move(handler), std::move(bodyCheck)});
}

const Route* Router::find(const HttpRequest& request, RouteParams& params, HttpResponse& refusal) const {
    // The length test comes before any pattern runs, so an overlong target is refused with 414
    // even when no route could match it.
    if (!fitsRegexInputLimit(request.path)) {
        refusal = makeUriTooLongResponse();
        return nullptr;
    }
    for (const Route& route : routes) {
        // The method is compared as text and tested first, so a pattern is only run for routes
        // whose method text matches exactly; "get" never matches GET.
        if (request.method == httpMethodToString(route.method) && route.pattern.match(request.path, params)) {
            return &route;
        }
    }
    refusal = makeNotFoundResponse();
    return nullptr;
}

void Router::dispatch(const HttpRequest& request, HttpResponse& response) const {
    RouteParams params;
    if (const Route* route = find(request, params, response)) {
        route->handler(request, response, params);
    }
}

bool Router::acceptsBody(const HttpRequest& head, HttpResponse& refusal) const {
    RouteParams params;
    const Route* route = find(head, params, refusal);
    // When find fails, the refusal is already filled. A route without a body check accepts every
    // body.
    return route != nullptr && (!route->bodyCheck || route->bodyCheck(head, refusal, params));
}

} // namespace tessaron::http
