#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"

#include <array>
#include <cstdint>
#include <string>

namespace tessaron {

// Where a listener opened on behalf of a network client may bind: only where the control server
// that took the client's command can be reached, so that no client widens what the host exposes.
// A loopback address always (it reaches this machine only); beyond that the server's own address,
// every IPv4 address when the server listens on 0.0.0.0, and every address when it listens on "::".
// A plain value: copied, compared and narrowed without allocating, so it travels with a command
// to the threads that act for it later (NetworkCommandScope).
class TESSARON_API ListenerReach {
public:
    // Loopback only: the reach of a server on 127.0.0.1, and of commands whose server is unknown.
    constexpr ListenerReach() noexcept = default;

    // The reach of a server bound to this numeric address (WebSocketServer::getAddress); any
    // other text gives loopback only.
    static ListenerReach ofServerAddress(const std::string& address);

    // Whether a listener for host stays within this reach; otherwise why not. The host must be a
    // numeric address ("" and "*" stand for "0.0.0.0", as for WebSocketServer): a name could be
    // resolved to another address when the listener binds, and a slow lookup would hold the
    // thread that runs every client's commands.
    Result<void> permits(const std::string& host) const;
    // What both reaches permit: the narrower one where one lies within the other, else loopback.
    ListenerReach narrowedTo(const ListenerReach& other) const noexcept;

private:
    ListenerReach(bool ipv6, const std::array<std::uint8_t, 16>& bytes) noexcept;

    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{127, 0, 0, 1};
};

} // namespace tessaron
