#include "tessaron/net/http/Cors.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tessaron::http {
namespace {

std::string lowerCased(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return lowered;
}

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) (RFC 3986 3.1).
bool isScheme(std::string_view scheme) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !scheme.empty() && alpha(scheme.front()) &&
           std::all_of(scheme.begin(), scheme.end(), [&](char c) {
               return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}

int defaultPortOf(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    return scheme == "https" || scheme == "wss" ? 443 : -1;
}

} // namespace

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

std::string serializeOrigin(std::string_view entry) {
    if (entry == "*" || entry == "null") {
        return std::string(entry);
    }
    const auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("Allowed origin '" + std::string(entry) + "' " + why +
                                    "; an origin is a scheme, a host and a port, as in \"http://studio.lan:8080\"");
    };
    if (std::any_of(entry.begin(), entry.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 32 || byte >= 127;
        })) {
        refuse("holds a space, a control character or a byte outside ASCII (write a name in its xn-- form)");
    }
    const std::size_t schemeEnd = entry.find("://");
    if (schemeEnd == std::string_view::npos || !isScheme(entry.substr(0, schemeEnd))) {
        refuse("has no scheme");
    }
    const std::string scheme = lowerCased(entry.substr(0, schemeEnd));
    const std::string_view rest = entry.substr(schemeEnd + 3);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#\\"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    if (rest.substr(authorityEnd) != "" && rest.substr(authorityEnd) != "/") {
        refuse("has a path, a query or a fragment");
    }
    if (authority.find('@') != std::string_view::npos) {
        refuse("names a user");
    }
    std::string host;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        in6_addr address{};
        const std::string inside(authority.substr(1, close == std::string_view::npos ? 0 : close - 1));
        if (close == std::string_view::npos || ::inet_pton(AF_INET6, inside.c_str(), &address) != 1) {
            refuse("has an IPv6 address that does not read as one");
        }
        // The shortest form in lower case, as a browser writes it.
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
        host = "[" + std::string(text) + "]";
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            refuse("has text after its IPv6 address");
        }
        port = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
            refuse("has an IPv6 address outside square brackets");
        }
        host = lowerCased(authority.substr(0, std::min(colon, authority.size())));
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (host.find_first_of("<>^|%[]") != std::string::npos) {
            refuse("has a character that no host name holds");
        }
    }
    if (host.empty()) {
        refuse("has no host");
    }
    std::string serialized = scheme + "://" + host;
    if (!port.empty()) {
        int number = 0;
        for (const char digit : port) {
            if (digit < '0' || digit > '9' || number > 65535) {
                refuse("has a port that is not a number from 0 to 65535");
            }
            number = number * 10 + (digit - '0');
        }
        if (number > 65535) {
            refuse("has a port that is not a number from 0 to 65535");
        }
        if (number != defaultPortOf(scheme)) {
            serialized += ":" + std::to_string(number);
        }
    }
    return serialized;
}

std::unordered_set<std::string> serializeOrigins(const std::unordered_set<std::string>& entries) {
    std::unordered_set<std::string> serialized;
    for (const std::string& entry : entries) {
        serialized.insert(serializeOrigin(entry));
    }
    return serialized;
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
