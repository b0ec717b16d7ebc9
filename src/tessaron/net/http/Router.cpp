#include "tessaron/net/http/Router.h"

#include "tessaron/net/RegexInputLimit.h"

#include <utility>

namespace tessaron::http {

void Router::addRoute(HttpMethod method, const std::string& pattern, RouteHandler handler) {
    routes.push_back(Route{method, RoutePattern(pattern), std::move(handler)});
}

void Router::dispatch(const HttpRequest& request, HttpResponse& response) const {
    if (!fitsRegexInputLimit(request.path)) {
        response = makeUriTooLongResponse();
        return;
    }
    for (const Route& route : routes) {
        RouteParams params;
        if (request.method == httpMethodToString(route.method) && route.pattern.match(request.path, params)) {
            route.handler(request, response, params);
            return;
        }
    }
    response = makeNotFoundResponse();
}

} // namespace tessaron::http
