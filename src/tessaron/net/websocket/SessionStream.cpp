/*
 * Wraps one connection's plain or TLS stream in a variant; socket() reaches the TCP layer under
 * either, for shutdown, close and endpoint lookup.
 */
#include "tessaron/net/websocket/SessionStream.h"

namespace tessaron::websocket {

SessionStream::SessionStream(Socket socket) : stream(std::in_place_type<Socket>, std::move(socket)) {}

SessionStream::SessionStream(Socket socket, tls::TlsContext& tlsContext)
    : stream(std::in_place_type<TlsStream>, std::move(socket), tlsContext.createEngine({}, false)) {}

SessionStream::Socket& SessionStream::socket() {
    if (auto* tls = std::get_if<TlsStream>(&stream)) {
        return tls->next_layer();
    }
    return std::get<Socket>(stream);
}

const SessionStream::Socket& SessionStream::socket() const {
    if (const auto* tls = std::get_if<TlsStream>(&stream)) {
        return tls->next_layer();
    }
    return std::get<Socket>(stream);
}

void SessionStream::shutdownAndClose() {
    asio::error_code ignored;
    // The error_code overloads keep these calls from throwing, and a failed shutdown does not stop
    // the close.
    socket().shutdown(Socket::shutdown_both, ignored);
    socket().close(ignored);
}

void SessionStream::shutdownSending() {
    asio::error_code ignored;
    socket().shutdown(Socket::shutdown_send, ignored);
}

std::string SessionStream::remoteEndpointText() const {
    asio::error_code error;
    // An unconnected or closed socket yields an error, which gives the empty text.
    const auto endpoint = socket().remote_endpoint(error);
    return error ? std::string() : endpointText(endpoint);
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about the inlined copy of
    // "[" + std::string, which is fine.
    std::string text;
    if (address.is_v6()) {
        text += '[';
        text += address.to_string();
        text += ']';
    } else {
        text = address.to_string();
    }
    text += ':';
    text += std::to_string(endpoint.port());
    return text;
}

} // namespace tessaron::websocket
