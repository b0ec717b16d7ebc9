#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/HttpRequest.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaron::http {

// Whether a request's Host header names the server it reached. A browser sends the name from its
// address bar: a page whose domain its owner re-resolves to the server's address (DNS rebinding)
// is same-origin with itself, so the Origin rule lets it read what it fetches, but its requests
// name that domain. Served are requests that name, with the server's port or none, the address
// the connection arrived on (what a program that connects by address sends), or a loopback name
// or address when it arrived on loopback; and requests that name one of the listed names with any
// port (a name the machine has on the network, an allowed page's host, a proxy's). A request
// without Host (HTTP/1.0) comes from no browser and is served. Names are compared ignoring letter
// case and a final dot; an empty port ("localhost:") is no port.
class TESSARON_API HostCheck {
public:
    HostCheck(int port, const std::vector<std::string>& names);

    // localAddress: the address the connection arrived on, as text ("127.0.0.1", "::1").
    bool allows(const HttpRequest& request, const std::string& localAddress) const;
    // The host of an origin ("http://studio.example:8080" gives "studio.example"); empty for "*",
    // "null" and what is no origin.
    static std::string hostOfOrigin(std::string_view origin);

private:
    int port;
    std::unordered_set<std::string> names;
};

} // namespace tessaron::http
