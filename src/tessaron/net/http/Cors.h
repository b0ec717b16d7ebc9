#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/CorsConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"

namespace tessaron::http {

// Adds the cross-origin headers to a finished response when the request's Origin is allowed,
// and turns a preflight (OPTIONS) from an allowed origin into 204 "No Content". A request
// without Origin, from an origin not allowed, or under a config without origins is left as it
// is. Route handlers call it last.
TESSARON_API void applyCors(const CorsConfig& config, const HttpRequest& request, HttpResponse& response);

} // namespace tessaron::http
