#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace tessaron::http {

// Which browser origins may read the responses of a route, and what a preflight answers them.
struct CorsConfig {
    // Origin values allowed, compared exactly (serializeOrigin writes an entry as browsers send
    // it); "*" allows every origin; empty turns CORS off.
    std::unordered_set<std::string> allowedOrigins;
    std::string allowedMethods = "POST, GET, HEAD, OPTIONS";
    std::string allowedHeaders = "Range, Content-Type";
    bool allowCredentials = false;
    // Seconds a browser may cache a preflight answer.
    std::int32_t maxAge = 86400;
};

} // namespace tessaron::http
