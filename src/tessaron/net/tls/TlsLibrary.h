#pragma once

// Internal: for the library's own sources only.

#include "tessaron/net/tls/TlsContext.h"

#include <memory>
#include <system_error>

namespace tessaron::tls {

// TLS lives in a library of its own, libtessaron-tls.so beside libtessaron, loaded the first time
// a process starts a TLS server or client: a process that never does (an offline render, a plain
// WebSocket server) neither loads nor initialises OpenSSL. Any thread; the library stays loaded.
class TlsLibrary {
public:
    // A context made from the settings. Throws std::system_error when the TLS library cannot be
    // loaded (the text says why) or the settings do not load (an unreadable certificate or key).
    static std::shared_ptr<TlsContext> createContext(const TlsSettings& settings);

    // The category of TlsEngine::errorCode values: its messages are the TLS library's texts,
    // such as "bad record mac (SSL routines)", a failed certificate check with the check's own
    // text ("certificate verify failed: hostname mismatch"), and a peer that does not speak TLS
    // 1.2 as "TLS version mismatch: ...".
    static const std::error_category& errorCategory();
};

} // namespace tessaron::tls
