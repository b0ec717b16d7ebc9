/*
 * Forwards each call of the exported facade to one TessaronServer it owns, so the header needs
 * only a forward declaration of it; the destructor is defaulted here, where TessaronServer is
 * complete, as std::unique_ptr requires.
 */
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "tessaron/net/control/TessaronServer.h"

namespace tessaron {

// Delegates with default ControlServerOptions, so both constructors bind at once.
TessaronWebSocketServer::TessaronWebSocketServer(int port, const std::unordered_set<std::string>& allowedOrigins)
    : TessaronWebSocketServer(port, allowedOrigins, ControlServerOptions()) {}

TessaronWebSocketServer::TessaronWebSocketServer(int port, const std::unordered_set<std::string>& allowedOrigins,
                                                 const ControlServerOptions& options)
    : server(std::make_unique<TessaronServer>(port, allowedOrigins, options)) {}

TessaronWebSocketServer::~TessaronWebSocketServer() = default;

void TessaronWebSocketServer::start() const {
    server->start();
}

void TessaronWebSocketServer::stop() const {
    server->stop();
}

bool TessaronWebSocketServer::isRunning() const {
    return server->isRunning();
}

int TessaronWebSocketServer::getPort() const {
    return server->getPort();
}

} // namespace tessaron
