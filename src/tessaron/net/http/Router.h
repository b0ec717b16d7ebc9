#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/HttpMethod.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"
#include "tessaron/net/http/RoutePattern.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaron::http {

// Fills the response in place. Exceptions are not caught by the router.
using RouteHandler = std::function<void(const HttpRequest&, HttpResponse&, const RouteParams&)>;
// Whether the route will read the body of a request with this head (its body has not been sent:
// the client waits for "100 Continue"); false with the refusal filled in.
using BodyCheck = std::function<bool(const HttpRequest& head, HttpResponse& refusal, const RouteParams&)>;

struct TESSARON_API Route {
    HttpMethod method;
    RoutePattern pattern;
    RouteHandler handler;
    // Empty: every body is read.
    BodyCheck bodyCheck;
};

// The routes of one server in insertion order. Routes are added before the server serves and
// only read afterwards (on its network thread): no lock.
class TESSARON_API Router {
public:
    // Pattern errors propagate (see RoutePattern) and add nothing.
    void addRoute(HttpMethod method, const std::string& pattern, RouteHandler handler, BodyCheck bodyCheck = {});

    // Calls the first route whose method text equals the request's exactly and whose pattern
    // matches the whole request target; otherwise the response becomes 404. A target longer
    // than maxRegexInputLength gets 414 before any route is tried.
    void dispatch(const HttpRequest& request, HttpResponse& response) const;
    // Whether the route dispatch would call reads the body of a request with this head: false
    // with the refusal dispatch would answer without a route (404, 414), or with that of the
    // route's body check.
    bool acceptsBody(const HttpRequest& head, HttpResponse& refusal) const;

private:
    // The route dispatch calls, or none with the refusal filled in.
    const Route* find(const HttpRequest& request, RouteParams& params, HttpResponse& refusal) const;

    std::vector<Route> routes;
};

} // namespace tessaron::http
