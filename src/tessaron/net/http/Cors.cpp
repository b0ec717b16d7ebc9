#include "tessaron/net/http/Cors.h"

#include <string>

namespace tessaron::http {

void applyCors(const CorsConfig& config, const HttpRequest& request, HttpResponse& response) {
    if (config.allowedOrigins.empty()) {
        return;
    }
    const std::string origin = request.getHeader("Origin");
    if (origin.empty()) {
        return;
    }
    const bool wildcard = config.allowedOrigins.count("*") > 0;
    if (!wildcard && config.allowedOrigins.count(origin) == 0) {
        return;
    }
    response.headers["Access-Control-Allow-Origin"] = wildcard ? "*" : origin;
    response.headers["Access-Control-Allow-Methods"] = config.allowedMethods;
    response.headers["Access-Control-Allow-Headers"] = config.allowedHeaders;
    if (config.allowCredentials) {
        response.headers["Access-Control-Allow-Credentials"] = "true";
    }
    if (!wildcard) {
        // Caches must not hand one origin's answer to another.
        response.headers["Vary"] = "Origin";
    }
    if (request.method == "OPTIONS") {
        response.statusCode = 204;
        response.statusMessage = "No Content";
        response.headers["Access-Control-Max-Age"] = std::to_string(config.maxAge);
    }
}

bool isOriginAllowed(const std::unordered_set<std::string>& allowedOrigins, const HttpRequest& request) {
    if (!request.hasHeader("Origin")) {
        return true;
    }
    const std::string origin = request.getHeader("Origin");
    if (allowedOrigins.count(origin) > 0) {
        return true;
    }
    return origin != "null" && allowedOrigins.count("*") > 0;
}

} // namespace tessaron::http
