#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/WebSocketSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::websocket {

class ClientConnection;

// The client side of a WebSocket connection (RFC 6455), used like a server's session. "ws" and
// "http" URLs connect over TCP, "wss" and "https" over TLS 1.2 (schemes in any letter case),
// verifying the server's chain against the TLS library's default verify paths (SSL_CERT_FILE,
// SSL_CERT_DIR) and its certificate against the URL's host.
//
// It starts connecting in its constructor, on an io thread of its own, and never reconnects.
// The callbacks run on the io thread: the owner passes them to the constructor (so that none is
// missed) or sets them afterwards (safe, but an early event may go to the previous one). A
// successful connection gives onOpen, messages, then onClose (a close handshake from either side)
// or onError (a read, write or protocol error), or onClose then onError("Read error") after a
// heartbeat timeout; a failed connection gives onError only. Received frames may declare at most
// maxFramePayloadLength bytes and messages hold at most maxMessageSize; the handshake response
// at most maxHandshakeResponseSize bytes.
//
// send, sendPing and close may be called from any thread. The destructor ends the connection
// without a Close frame and calls no callback; it (like stop) joins the io thread, so never call
// it from a callback or the heartbeat.
class TESSARON_API WebSocketClient final : public WebSocketSession {
public:
    struct Callbacks {
        OpenCallback onOpen;
        CloseCallback onClose;
        MessageCallback onMessage;
        ErrorCallback onError;
    };

    static constexpr std::size_t maxHandshakeResponseSize = 16384;

    // Throws std::invalid_argument "Invalid URL format: <url>" for a URL that cannot be split, and
    // "Unsupported URL scheme: <scheme>" for a scheme other than ws, wss, http and https; a wss or
    // https URL throws std::system_error when the TLS library (libtessaron-tls.so) cannot be loaded.
    WebSocketClient(const std::string& url, const std::vector<std::string>& subprotocols,
                    std::uint64_t heartbeatIntervalMs, std::uint64_t pongTimeoutMs, Callbacks callbacks = {});
    ~WebSocketClient() override;

    void send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) override;
    void sendPing(const std::vector<std::uint8_t>& payload);
    // Sends a Close frame with the payload; the connection ends when the server answers with its own.
    void close(const std::vector<std::uint8_t>& payload) override;
    // Stops the io thread and joins it; sends nothing and calls no callback.
    void stop();

private:
    friend class ClientConnection;

    std::unique_ptr<ClientConnection> connection;
};

} // namespace tessaron::websocket
