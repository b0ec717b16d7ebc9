#include "tessaron/net/http/HostCheck.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tessaron::http {
namespace {

std::string normalName(std::string_view name) {
    if (!name.empty() && name.back() == '.') {
        name.remove_suffix(1);
    }
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// An IPv4-mapped IPv6 address (a connection to "::" from IPv4) as the IPv4 address it maps.
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

struct HostAndPort {
    std::string host;
    // -1 when the header gives none; 0 when it is not a port number.
    int port = -1;
    // An address in square brackets (IPv6).
    bool bracketed = false;
};

HostAndPort splitHost(std::string_view value) {
    HostAndPort split;
    std::string_view host = value;
    std::string_view port;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) {
            split.port = 0;
            return split;
        }
        host = value.substr(1, close - 1);
        split.bracketed = true;
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                split.port = 0;
                return split;
            }
            port = rest.substr(1);
            split.port = 0;
        }
    } else if (const std::size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        split.port = 0;
    }
    if (split.port == 0 && port.empty()) {
        // "localhost:" names the default port (RFC 3986 3.2.3).
        split.port = -1;
    } else if (split.port == 0) {
        int number = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (error == std::errc() && end == port.data() + port.size() && number > 0 && number <= 65535) {
            split.port = number;
        }
    }
    split.host = normalName(host);
    return split;
}

bool isLoopbackName(const std::string& host) {
    return host == "localhost" || (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0);
}

} // namespace

HostCheck::HostCheck(int serverPort, const std::vector<std::string>& listed) : port(serverPort) {
    for (const std::string& name : listed) {
        std::string normal = normalName(name);
        if (normal.size() > 2 && normal.front() == '[' && normal.back() == ']') {
            normal = normal.substr(1, normal.size() - 2);
        }
        if (!normal.empty()) {
            names.insert(std::move(normal));
        }
    }
}

bool HostCheck::allows(const HttpRequest& request, const std::string& localAddress) const {
    if (!request.hasHeader("Host")) {
        return true;
    }
    const HostAndPort host = splitHost(trimOptionalWhitespace(request.getHeader("Host")));
    // A NUL would end the name where the address parser reads it as a C string.
    if (host.host.empty() || host.port == 0 || host.host.find('\0') != std::string::npos) {
        return false;
    }
    if (names.count(host.host) != 0) {
        return true;
    }
    // Without a port, as programs that connect by address often send it: a browser names any
    // port but 80.
    if (host.port != -1 && host.port != port) {
        return false;
    }
    asio::error_code error;
    const asio::ip::address local = unmapped(asio::ip::make_address(localAddress, error));
    if (error) {
        return false;
    }
    if (local.is_loopback() && isLoopbackName(host.host)) {
        return true;
    }
    const asio::ip::address named = asio::ip::make_address(host.host, error);
    // An IPv6 address is named only in brackets, an IPv4 one only without.
    if (error || named.is_v6() != host.bracketed) {
        return false;
    }
    return unmapped(named) == local || (local.is_loopback() && unmapped(named).is_loopback());
}

std::string HostCheck::hostOfOrigin(std::string_view origin) {
    const std::size_t schemeEnd = origin.find("://");
    if (schemeEnd == std::string_view::npos) {
        return {};
    }
    const std::string_view authority = origin.substr(schemeEnd + 3);
    if (authority.empty() || authority.find('/') != std::string_view::npos) {
        return {};
    }
    HostAndPort host = splitHost(authority);
    return host.port == 0 ? std::string() : host.host;
}

} // namespace tessaron::http
