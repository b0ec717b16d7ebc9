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

struct TESSARON_API Route {
    HttpMethod method;
    RoutePattern pattern;
    RouteHandler handler;
};

// The routes of one server in insertion order. Routes are added before the server serves and
// only read afterwards (on its network thread): no lock.
class TESSARON_API Router {
public:
    // Pattern errors propagate (see RoutePattern) and add nothing.
    void addRoute(HttpMethod method, const std::string& pattern, RouteHandler handler);

    // Calls the first route whose method text equals the request's exactly and whose pattern
    // matches the whole request target; otherwise the response becomes 404. A target longer
    // than maxRegexInputLength gets 414 before any route is tried.
    void dispatch(const HttpRequest& request, HttpResponse& response) const;

private:
    std::vector<Route> routes;
};

} // namespace tessaron::http
