#pragma once

#include <cstdint>
#include <string>

namespace tessaron {

// What a control server's host chooses beyond its port and allowed origins. Whoever reaches the
// server controls the SDK and its asset files, so the defaults keep it to this machine.
struct ControlServerOptions {
    // The address listened on. "127.0.0.1" serves this machine only; "0.0.0.0" (or "*") every
    // IPv4 interface, so other machines too.
    std::string bindHost = "127.0.0.1";
    // Largest asset upload over HTTP, in bytes (256 MiB); a host may raise it up to 4 GiB - 1.
    std::uint32_t maxUploadSize = 268435456U;
};

} // namespace tessaron
