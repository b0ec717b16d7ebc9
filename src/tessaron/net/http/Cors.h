#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/CorsConfig.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"

#include <string>
#include <string_view>
#include <unordered_set>

namespace tessaron::http {

// Adds the cross-origin headers to a finished response when the request's Origin is allowed,
// and turns a preflight (OPTIONS) from an allowed origin into 204 "No Content". A request
// without Origin, from an origin not allowed, or under a config without origins is left as it
// is. Route handlers call it last.
TESSARON_API void applyCors(const CorsConfig& config, const HttpRequest& request, HttpResponse& response);

// An allowed origin as a browser serializes the origin it names in its Origin header (RFC 6454
// 6.2, and the URL standard for hosts), so that an entry and the header compare as text: scheme
// and host in lower case, a host whose last part is a number read as an IPv4 address in any of
// its forms and written dotted ("127.1", "0x7f.0.0.1" and "2130706433" are "127.0.0.1"), an IPv6
// address in square brackets in hex with its first longest run of zero pieces as "::" (one that
// maps an IPv4 address too: "[::ffff:7f00:1]"), the scheme's default port dropped (80 for http
// and ws, 443 for https and wss), and a trailing "/" dropped. "*" and "null" stay as they are. A
// ws or wss entry keeps its scheme: a browser page's Origin is http or https, so list that one
// for a page. An entry that names no origin throws std::invalid_argument saying why: a scheme
// other than http, https, ws and wss (pages of other schemes send "null"), no scheme or no host,
// a path other than "/", a query or fragment, a user, a port that is not a number up to 65535, a
// host ending in a number that is no IPv4 address ("1.2.3.256"), an IPv6 address that does not
// read as one or stands outside brackets, a space, a control character or a byte outside ASCII.
TESSARON_API std::string serializeOrigin(std::string_view entry);
// Each entry through serializeOrigin; throws for the first that names no origin.
TESSARON_API std::unordered_set<std::string> serializeOrigins(const std::unordered_set<std::string>& entries);

// Whether a request may act on the server: it carries no Origin (a program, not a browser), or
// its Origin is listed as it comes (the entries serialized by serializeOrigin; "*" lists every
// origin but "null", which sandboxed pages and local files send and which must be listed itself). A browser sends Origin with every WebSocket upgrade and
// every POST, from whatever page made it, so what a page of another site may do through its
// visitor's browser is decided here.
TESSARON_API bool isOriginAllowed(const std::unordered_set<std::string>& allowedOrigins, const HttpRequest& request);

} // namespace tessaron::http
