#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// What a control server's host chooses beyond its port and allowed origins. Whoever reaches the
// server controls the SDK and its asset files, so the defaults keep it to this machine.
struct ControlServerOptions {
    // The address listened on. "127.0.0.1" serves this machine only; "0.0.0.0" (or "*") every
    // IPv4 interface, so other machines too.
    std::string bindHost = "127.0.0.1";
    // Requests are served only when their Host header names the server: the address a client
    // connected to (with the server's port), a loopback name on loopback, the host of an allowed
    // origin, or one of these names (any port), such as a name the machine has on the network or
    // a proxy's; others get 421 (Misdirected Request). This keeps a page whose domain is
    // re-resolved to the server's address (DNS rebinding) from being served.
    std::vector<std::string> hostNames;
    // Largest asset upload over HTTP, in bytes (256 MiB); a host may raise it up to 4 GiB - 1.
    std::uint32_t maxUploadSize = 268435456U;
    // The disk that asset uploads over HTTP hold together in files not yet complete, in bytes
    // (2 GiB: eight uploads of the default largest at once). An upload whose file would take the
    // total past it is refused with 507 (Insufficient Storage) and its partial file removed; one
    // whose declared Content-Length alone passes it gets 413 before its body is read.
    std::uint64_t maxPendingUploadBytes = 2147483648U;
    // Largest command (one WebSocket text message), in bytes: 67 MiB carries an "uploadFile" of
    // the 50 MiB that the HTTP asset route reads whole (its Base64 text is 66.7 MiB) with room for
    // the rest of the command. A longer one gets a Close with 1009 (message too big) as soon as
    // its frames declare it, before its bytes are read. At most 256 MiB, which larger values stand
    // for.
    std::uint32_t maxCommandSize = 70254592U;
    // Connections at once, in total and from one address (0: what the descriptor limit fits,
    // and half of that per address), and the memory that commands and upload bodies still
    // arriving hold together (256 MiB); see WebSocketServerOptions.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerAddress = 0;
    std::uint64_t maxBufferedBytes = 268435456U;
};

} // namespace tessaron
