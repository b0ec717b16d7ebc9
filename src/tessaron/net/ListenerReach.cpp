/*
 * Decides where a listener may bind from the address of the control server that took a command,
 * using asio addresses. A reach stores the server address as 16 bytes plus a family flag. permits
 * and narrowedTo rebuild it with addressOf and test it with reaches, and every parsed address is
 * first unmapped so that IPv4 written as IPv6 compares as IPv4.
 */
#include "tessaron/net/ListenerReach.h"

#include "tessaron/net/websocket/WebSocketServer.h"

#include <asio/ip/address.hpp>

#include <algorithm>

namespace tessaron {
namespace {

using asio::ip::address;

// An IPv4 address written as IPv6 ("::ffff:10.0.0.1") is that IPv4 address.
address unmapped(const address& given) {
    if (given.is_v6() && given.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, given.to_v6());
    }
    return given;
}

address addressOf(bool ipv6, const std::array<std::uint8_t, 16>& bytes) {
    if (ipv6) {
        return asio::ip::address_v6(bytes);
    }
    return asio::ip::address_v4(asio::ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]});
}

// Whether a server bound to server reaches everyone a listener bound to requested reaches.
bool reaches(const address& server, const address& requested) {
    if (requested.is_loopback() || server == requested) {
        return true;
    }
    if (server.is_unspecified()) {
        return server.is_v6() || requested.is_v4();
    }
    return false;
}

std::string whereListenersBind(const address& server) {
    if (server.is_loopback()) {
        return "a loopback address";
    }
    if (server.is_unspecified()) {
        return "an IPv4 address";
    }
    return "a loopback address or " + server.to_string();
}

} // namespace

ListenerReach::ListenerReach(bool ipv6, const std::array<std::uint8_t, 16>& bytes) noexcept
    : ipv6(ipv6), bytes(bytes) {}

ListenerReach ListenerReach::ofServerAddress(const std::string& text) {
    asio::error_code error;
    const address parsed = asio::ip::make_address(text, error);
    if (error) {
        // Text that does not parse gives the default reach, loopback only.
        return ListenerReach();
    }
    const address server = unmapped(parsed);
    if (server.is_v6()) {
        return ListenerReach(true, server.to_v6().to_bytes());
    }
    std::array<std::uint8_t, 16> bytes{};
    const auto v4 = server.to_v4().to_bytes();
    std::copy(v4.begin(), v4.end(), bytes.begin());
    return ListenerReach(false, bytes);
}

Result<void> ListenerReach::permits(const std::string& host) const {
    asio::error_code error;
    // The host text passes through WebSocketServer::bindAddressOf before parsing; a name does not
    // parse and is refused below.
    const address requested = asio::ip::make_address(websocket::WebSocketServer::bindAddressOf(host), error);
    const auto refusal = [&host] { return "Cannot listen on '" + host + "' for a network client: "; };
    if (error) {
        return Error(refusal() + "name a numeric address, such as 127.0.0.1.");
    }
    const address server = addressOf(ipv6, bytes);
    if (reaches(server, unmapped(requested))) {
        return Result<void>();
    }
    return Error(refusal() + "the control server listens on " + server.to_string() +
                 ", so the listeners its clients open bind to " + whereListenersBind(server) + ".");
}

ListenerReach ListenerReach::narrowedTo(const ListenerReach& other) const noexcept {
    const address mine = addressOf(ipv6, bytes);
    const address theirs = addressOf(other.ipv6, other.bytes);
    if (reaches(mine, theirs)) {
        return other;
    }
    if (reaches(theirs, mine)) {
        return *this;
    }
    return ListenerReach();
}

} // namespace tessaron
