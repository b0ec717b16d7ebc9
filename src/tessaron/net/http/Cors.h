#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/CorsConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"

#include <string>
#include <unordered_set>

namespace tessaron::http {

// Adds the cross-origin headers to a finished response when the request's Origin is allowed,
// and turns a preflight (OPTIONS) from an allowed origin into 204 "No Content". A request
// without Origin, from an origin not allowed, or under a config without origins is left as it
// is. Route handlers call it last.
TESSARON_API void applyCors(const CorsConfig& config, const HttpRequest& request, HttpResponse& response);

// Whether a request may act on the server: it carries no Origin (a program, not a browser), or
// its Origin is listed ("*" lists every origin but "null", which sandboxed pages and local files
// send and which must be listed itself). A browser sends Origin with every WebSocket upgrade and
// every POST, from whatever page made it, so what a page of another site may do through its
// visitor's browser is decided here.
TESSARON_API bool isOriginAllowed(const std::unordered_set<std::string>& allowedOrigins, const HttpRequest& request);

} // namespace tessaron::http
