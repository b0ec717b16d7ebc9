#pragma once

// Internal: the plain interface between libtessaron and its TLS library.

#include "tessaron/net/tls/TlsEngine.h"

#include <memory>
#include <string>

namespace tessaron::tls {

// What a TLS context is made of: TLS 1.2 on either side; a server presents the certificate
// chain and key (PEM files); a client checks the server's certificate against the system's
// trusted ones (SSL_CERT_FILE and SSL_CERT_DIR apply) and the host it asked for.
struct TlsSettings {
    bool isServer = false;
    std::string certificateChainFile;
    std::string privateKeyFile;
};

// Settings loaded once and shared by the connections made from them. Any thread.
class TlsContext {
public:
    virtual ~TlsContext() = default;

    // A client names the host it connects to (a name, or an address without brackets); a server
    // passes an empty one.
    virtual std::unique_ptr<TlsEngine> createEngine(const std::string& host, bool hostIsAddress) = 0;
};

} // namespace tessaron::tls
