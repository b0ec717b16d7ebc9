/*
 * Normalizes configured allowed origins to the exact text a browser sends in Origin, and uses that
 * list to gate requests and to add CORS response headers. serializeOrigin splits an entry into
 * scheme, host and port. It rewrites IPv4 hosts written in any URL form, and IPv6 hosts, into
 * canonical text through ipv4Number, parseIpv4 and serializeIpv6, and it throws on anything that
 * names no origin. serializeOrigins applies it to a whole set. isOriginAllowed and applyCors then
 * match the request's Origin header against that set as plain strings, so entries must be
 * serialized before they are compared.
 */
#include "tessaron/net/http/Cors.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// Lowers ASCII only, with no locale, so bytes outside A-Z are left as they are.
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

// The schemes whose URLs have an origin of scheme, host and port; a page of any other sends
// Origin "null".
bool hasTupleOrigin(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// One part of an IPv4 address as a URL may write it: decimal, octal after "0", hex after "0x"
// ("0x" alone is 0). Values past 2^32 count as 2^32: no part may be as large.
std::optional<std::uint64_t> ipv4Number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (part.size() >= 2 && (part.substr(0, 2) == "0x" || part.substr(0, 2) == "0X")) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part.front() == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : part) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        // The branches above accept hex letters, and the radix test rejects them here. It also
        // rejects 8 and 9 in octal, so "09" and "1a" are no numbers.
        if (digit >= radix) {
            return std::nullopt;
        }
        // Capping at 2^32 keeps the value from wrapping on a long run of digits. Every limit in
        // parseIpv4 is at most 2^32, so a capped part such as "4294967296" is always refused.
        value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                         std::uint64_t{1} << 32);
    }
    return value;
}

// The host's dot-separated parts, without the empty one a final dot leaves.
std::vector<std::string_view> hostParts(std::string_view host) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        // Two dots in a row leave an empty part, which ipv4Number later refuses.
        parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) {
        parts.pop_back();
    }
    return parts;
}

// A host whose last part is a number is an IPv4 address to a browser ("127.1", "0x7f.0.0.1" and
// "2130706433" all name 127.0.0.1), never a name.
bool endsInNumber(std::string_view host) {
    // hostParts always returns at least one part, so back() has one to read.
    const std::string_view last = hostParts(host).back();
    // The decimal test catches parts that ipv4Number refuses, such as "09". So a host like "a.09"
    // still counts as ending in a number, and parseIpv4 then refuses it.
    return (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) ||
           ipv4Number(last).has_value();
}

// The address such a host names: one to four parts, each but the last below 256, the last
// filling the bytes left.
std::optional<std::uint32_t> parseIpv4(std::string_view host) {
    const std::vector<std::string_view> parts = hostParts(host);
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::optional<std::uint64_t> number = ipv4Number(parts[i]);
        const bool last = i + 1 == parts.size();
        const std::uint64_t limit = last ? std::uint64_t{1} << (8 * (4 - i)) : 256;
        if (!number || *number >= limit) {
            return std::nullopt;
        }
        address += last ? *number : *number << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(address);
}

// Eight hex pieces without leading zeros, the first longest run of two or more zero pieces as
// "::", an address that maps an IPv4 one included (the URL standard's form; inet_ntop writes
// that one dotted).
std::string serializeIpv6(const in6_addr& address) {
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Each piece is two bytes in network order, high byte first.
        pieces[i] = (unsigned{address.s6_addr[2 * i]} << 8) | address.s6_addr[2 * i + 1];
    }
    std::size_t runStart = pieces.size();
    // Starting at 1 means only runs of two or more zero pieces qualify, and the strict comparison
    // keeps the first of equal runs. When there is no such run, runStart stays 8 and matches no
    // index.
    std::size_t runLength = 1;
    for (std::size_t i = 0; i < pieces.size();) {
        std::size_t end = i;
        while (end < pieces.size() && pieces[end] == 0) {
            ++end;
        }
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        // Jumps past a zero run, or steps one past a nonzero piece.
        i = end == i ? i + 1 : end;
    }
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i == runStart) {
            text += "::";
            // For ::ffff:7f00:1 the run is pieces 0 to 4, so "::" is written and the loop moves on
            // to piece 5. text then ends in ':', so no separator is added before "ffff".
            i += runLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') {
            text += ':';
        }
        // Room for at most four hex digits and a NUL.
        char piece[8];
        std::snprintf(piece, sizeof piece, "%x", pieces[i]);
        text += piece;
    }
    return text;
}

int defaultPortOf(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    // -1 never equals a parsed port, so for any other scheme a given port is always kept.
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
    // A wildcard list answers "*" rather than echoing the origin, even when that origin is also
    // listed.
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
    // Only a preflight gets the 204 status and the cache lifetime; other methods keep the
    // handler's status.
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
    // refuse always throws, so no line after a call to it runs for that entry. The later steps
    // rely on this, for example on close having been found.
    const auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("Allowed origin '" + std::string(entry) + "' " + why +
                                    "; an origin is a scheme, a host and a port, as in \"http://studio.lan:8080\"");
    };
    // Checking the bytes first means later parsing sees only printable ASCII with no spaces.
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
    if (!hasTupleOrigin(scheme)) {
        refuse("has a scheme other than http, https, ws and wss, whose pages send Origin \"null\" (list \"null\" to "
               "allow those)");
    }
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
        // When there is no ']', an empty string is built only so that the check below can refuse
        // the entry.
        const std::string inside(authority.substr(1, close == std::string_view::npos ? 0 : close - 1));
        if (close == std::string_view::npos || ::inet_pton(AF_INET6, inside.c_str(), &address) != 1) {
            refuse("has an IPv6 address that does not read as one");
        }
        // The address is rewritten through serializeIpv6, so "[0:0::1]" becomes "[::1]".
        host = "[" + serializeIpv6(address) + "]";
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            refuse("has text after its IPv6 address");
        }
        port = after.empty() ? after : after.substr(1);
    } else {
        const std::size_t colon = authority.find(':');
        // Two colons outside brackets can only be an unbracketed IPv6 address.
        if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
            refuse("has an IPv6 address outside square brackets");
        }
        host = lowerCased(authority.substr(0, std::min(colon, authority.size())));
        // A colon with nothing after it leaves an empty port, which is treated as no port.
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
        if (host.find_first_of("<>^|%[]") != std::string::npos) {
            refuse("has a character that no host name holds");
        }
        if (!host.empty() && endsInNumber(host)) {
            const std::optional<std::uint32_t> address = parseIpv4(host);
            if (!address) {
                refuse("has a host that ends in a number but is no IPv4 address");
            }
            // Any IPv4 form is written back as four decimal bytes; "0x7f.1", for example, becomes
            // 127.0.0.1.
            host = std::to_string(*address >> 24) + "." + std::to_string((*address >> 16) & 255) + "." +
                   std::to_string((*address >> 8) & 255) + "." + std::to_string(*address & 255);
        }
    }
    if (host.empty()) {
        refuse("has no host");
    }
    std::string serialized = scheme + "://" + host;
    if (!port.empty()) {
        int number = 0;
        for (const char digit : port) {
            // The test inside the loop stops a long run of digits before the int can overflow. The
            // test after the loop catches the last digit, as in "65536".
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
    // The lookup is on exact text, so an Origin that differs from an entry only in letter case or
    // a written default port does not match.
    if (allowedOrigins.count(origin) > 0) {
        return true;
    }
    return origin != "null" && allowedOrigins.count("*") > 0;
}

} // namespace tessaron::http
