#pragma once

// Internal header: it names asio types, so it is not installed; only the library's sources (and
// tests that reach into a server session) include it.

#include "tessaron/core/Export.h"
#include "tessaron/net/tls/TlsContext.h"
#include "tessaron/net/websocket/PeerProgress.h"
#include "tessaron/net/websocket/TlsStream.h"

#include <asio/completion_condition.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace tessaron::websocket {

// The byte stream of one connection: a TCP socket, or a TLS stream over one, chosen once. The
// io thread only. Exported like WebSocketServerSession, so that a fuzz target can run a session
// over a socket of its own.
class TESSARON_API SessionStream {
public:
    using Socket = asio::ip::tcp::socket;
    using TlsStream = websocket::TlsStream<Socket>;

    explicit SessionStream(Socket socket);
    // The server side of TLS with the context's certificate.
    SessionStream(Socket socket, tls::TlsContext& tlsContext);

    bool isTls() const { return std::holds_alternative<TlsStream>(stream); }
    // The TCP socket (under the TLS stream when there is one).
    Socket& socket();
    const Socket& socket() const;

    // The server side of the TLS handshake; completes at once without TLS.
    template <typename Handler>
    void asyncServerHandshake(Handler&& handler) {
        if (auto* tls = std::get_if<TlsStream>(&stream)) {
            tls->async_handshake(std::forward<Handler>(handler));
        } else {
            asio::post(socket().get_executor(),
                       [handler = std::forward<Handler>(handler)]() mutable { handler(asio::error_code{}); });
        }
    }

    template <typename MutableBuffers, typename Handler>
    void asyncReadSome(const MutableBuffers& buffers, Handler&& handler) {
        std::visit([&](auto& layer) { layer.async_read_some(buffers, std::forward<Handler>(handler)); }, stream);
    }

    // Reads at least count more bytes into the buffer (fewer only with an error): whatever else has
    // arrived comes along, so that back-to-back frames cost one read instead of one per part.
    template <typename Handler>
    void asyncReadAtLeast(asio::streambuf& buffer, std::size_t count, Handler&& handler) {
        std::visit([&](auto& layer) {
            asio::async_read(layer, buffer, asio::transfer_at_least(count), std::forward<Handler>(handler));
        }, stream);
    }

    // Reads exactly count more bytes into the buffer (fewer only with an error).
    template <typename Handler>
    void asyncReadExactly(asio::streambuf& buffer, std::size_t count, Handler&& handler) {
        std::visit([&](auto& layer) {
            asio::async_read(layer, buffer, asio::transfer_exactly(count), std::forward<Handler>(handler));
        }, stream);
    }

    // Writes every byte; taken counts them as the socket takes them, so that a write waiting on a
    // slow peer shows whether it moves at all.
    template <typename ConstBuffers, typename Handler>
    void asyncWrite(const ConstBuffers& buffers, std::atomic<std::uint64_t>& taken, Handler&& handler) {
        std::visit([&](auto& layer) {
            asio::async_write(layer, buffers, countingEveryByte(taken), std::forward<Handler>(handler));
        }, stream);
    }

    // Shuts the TCP socket down both ways and closes it, ignoring errors; no TLS close alert.
    // Pending operations complete with an error.
    void shutdownAndClose();
    // Only the sending direction: the peer reads the end of our data while we drain its.
    void shutdownSending();
    bool isOpen() const { return socket().is_open(); }

    // address:port, an IPv6 address in square brackets; empty when the socket has no peer.
    std::string remoteEndpointText() const;

private:
    std::variant<Socket, TlsStream> stream;
};

// address:port, an IPv6 address in square brackets.
TESSARON_API std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

} // namespace tessaron::websocket
