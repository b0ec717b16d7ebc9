// ClientConnection: the connection sequence, the opening handshake and the connection's end.

#include "tessaron/net/websocket/ClientConnection.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/net/RegexInputLimit.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/Url.h"
#include "tessaron/net/tls/TlsLibrary.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/SessionStream.h"
#include "tessaron/net/websocket/WebSocketKeys.h"

#include <asio/connect.hpp>
#include <asio/ip/address.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <regex>
#include <stdexcept>

namespace tessaron::websocket {
namespace {

std::string lowerCase(std::string text) {
    // Takes the text by value and returns the lowered copy; each char goes through unsigned char
    // because std::tolower is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host as the resolver and the certificate check want it: an IPv6 literal without brackets.
std::string bareHost(const std::string& host) {
    // Strips the brackets only when both ends have them: "[::1]" becomes "::1", while "example" or
    // a lone "[" comes back unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

bool isIpLiteral(const std::string& host) {
    // asio::ip::make_address accepts IPv4 or IPv6 text and sets error for anything else, such as a
    // host name, so no exception escapes.
    asio::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

} // namespace

ClientEndpoint ClientEndpoint::fromUrl(const std::string& url) {
    // http::Url::parse decides what does not parse; the scheme check below adds the restriction to
    // the four schemes.
    const http::Url parsed = http::Url::parse(url);
    // Case-insensitive (RFC 3986): "WSS://" must not fall back to plain text.
    const std::string scheme = lowerCase(parsed.getScheme());
    if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") {
        throw std::invalid_argument("Unsupported URL scheme: " + parsed.getScheme());
    }
    ClientEndpoint endpoint;
    // http and https are accepted as aliases: https maps to TLS like wss, http to plain text like
    // ws.
    endpoint.secure = scheme == "wss" || scheme == "https";
    endpoint.host = parsed.getHost();
    endpoint.port = !parsed.getPort().empty() ? parsed.getPort() : endpoint.secure ? "443" : "80";
    endpoint.target = parsed.getPath().empty() ? "/" : parsed.getPath();
    if (!parsed.getQuery().empty()) {
        endpoint.target += "?" + parsed.getQuery();
    }
    return endpoint;
}

ClientConnection::ClientConnection(WebSocketClient& owner, const std::string& url,
                                   const std::vector<std::string>& requestedSubprotocols)
    : client(owner),
      resolver(io),
      socket(io),
      endpoint(ClientEndpoint::fromUrl(url)),
      subprotocols(requestedSubprotocols),
      keyGenerator(std::random_device{}()) {
    if (endpoint.secure) {
        // The server's certificate is checked against the system's trusted ones and the host.
        const std::string host = bareHost(endpoint.host);
        // May throw std::system_error when the TLS library cannot be loaded; it leaves this
        // constructor before any io thread exists.
        const auto context = tls::TlsLibrary::createContext(tls::TlsSettings{});
        // The engine gets the bare host, together with whether that host is an IP literal rather
        // than a name.
        tlsStream = std::make_unique<TlsStream>(socket, context->createEngine(host, isIpLiteral(host)));
    }
}

ClientConnection::~ClientConnection() {
    // The heartbeat goes first: its callbacks use this connection and the socket, which must still
    // exist while they can run.
    stopHeartbeat();
    asio::error_code ignored;
    socket.close(ignored);
}

void ClientConnection::connect() {
    // The resolve is queued before the thread starts: io.run returns at once when it has no work,
    // so the thread would otherwise exit immediately.
    resolver.async_resolve(bareHost(endpoint.host), endpoint.port,
                           [this](const asio::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
                               onResolved(error, results);
                           });
    ioThread = std::thread([this] { runIoThread(); });
}

void ClientConnection::runIoThread() {
    try {
        // Returns when no work remains or stopIo calls io.stop; an exception thrown by any handler
        // ends it early.
        io.run();
    } catch (const std::exception& exception) {
        networkLogger.error("[WebSocketClient] Exception in client thread: " + logSafe(exception.what()));
        // The io context does not run again: nothing more is queued for it, and nobody pings.
        {
            std::lock_guard<std::mutex> lock(outgoingMutex);
            closed = true;
        }
        stopHeartbeat();
    }
    networkLogger.debug("[WebSocketClient] Client thread exiting.");
}

void ClientConnection::stopIo() {
    io.stop();
    // The join waits for runIoThread to return; called on the io thread itself it would wait on
    // its own thread, hence the header's rule.
    if (ioThread.joinable()) {
        ioThread.join();
    }
}

void ClientConnection::onResolved(const asio::error_code& error,
                                  const asio::ip::tcp::resolver::results_type& endpoints) {
    // A resolve failure goes only to onError; no socket is open yet, so nothing is closed.
    if (error) {
        networkLogger.error("[WebSocketClient] Connect error: " + error.message());
        notifyError(error.message());
        return;
    }
    // async_connect tries the resolved endpoints in order and reports the first success, or the
    // last failure.
    asio::async_connect(socket, endpoints,
                        [this](const asio::error_code& connectError, const asio::ip::tcp::endpoint&) {
                            onConnected(connectError);
                        });
}

void ClientConnection::onConnected(const asio::error_code& error) {
    if (error) {
        networkLogger.error("[WebSocketClient] Connect error: " + error.message());
        notifyError(error.message());
        return;
    }
    networkLogger.info("[WebSocketClient] Connect: " + peerEndpointText());
    // Plain ws goes straight to the opening handshake; wss first runs the TLS handshake on the
    // same socket.
    if (!endpoint.secure) {
        sendHandshakeRequest();
        return;
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    tlsStream->async_handshake([this](const asio::error_code& handshakeError) {
        if (handshakeError) {
            // "End of file" alone would not say whose end: a server that does not speak our TLS
            // version may hang up without an alert.
            const std::string reason = handshakeError == asio::error::eof
                                           ? "The server closed the connection during the TLS handshake"
                                           : handshakeError.message();
            networkLogger.error("[WebSocketClient] SSL handshake error: " + reason);
            notifyError(reason);
            closeConnection();
            return;
        }
        networkLogger.debug("[WebSocketClient] SSL handshake successful");
        sendHandshakeRequest();
    });
}

std::string ClientConnection::buildHandshakeRequest() {
    // A fresh key each time, kept in key so handleHandshakeResponse can compute the accept value
    // it expects.
    key = generateWebSocketKey(keyGenerator);
    std::string request = "GET " + endpoint.target + " HTTP/1.1\r\n";
    request += "Host: " + endpoint.host + "\r\n";
    request += "Upgrade: websocket\r\n";
    request += "Connection: keep-alive, Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    if (!subprotocols.empty()) {
        std::string joined;
        for (const std::string& subprotocol : subprotocols) {
            // Joins with ", ": {"chat", "json"} gives "chat, json"; the first item gets no
            // separator because joined is still empty.
            joined += (joined.empty() ? "" : ", ") + subprotocol;
        }
        request += "Sec-WebSocket-Protocol: " + joined + "\r\n";
    }
    request += "\r\n";
    return request;
}

void ClientConnection::sendHandshakeRequest() {
    // The shared_ptr, captured by the handler, keeps the buffer alive until the write completes.
    auto request = std::make_shared<std::string>(buildHandshakeRequest());
    networkLogger.trace("[WebSocketClient] Handshake request: " + logSafe(*request));
    asyncWrite(asio::buffer(*request), [this, request](const asio::error_code& error, std::size_t) {
        if (error) {
            networkLogger.error("[WebSocketClient] Handshake request error: " + error.message());
            notifyError(error.message());
            closeConnection();
            return;
        }
        readHandshakeResponse();
    });
}

void ClientConnection::readHandshakeResponse() {
    // headSize counts up to and including "\r\n\r\n"; handshakeBuffer may already hold bytes past
    // it.
    auto handler = [this](const asio::error_code& error, std::size_t headSize) {
        if (error) {
            // The buffer's limit ends the read with not_found.
            const std::string reason = error == asio::error::not_found ? "Handshake response too large" : error.message();
            networkLogger.error("[WebSocketClient] Handshake response error: " + reason);
            notifyError(reason);
            closeConnection();
            return;
        }
        handleHandshakeResponse(headSize);
    };
    if (endpoint.secure) {
        asio::async_read_until(*tlsStream, handshakeBuffer, "\r\n\r\n", handler);
    } else {
        asio::async_read_until(socket, handshakeBuffer, "\r\n\r\n", handler);
    }
}

void ClientConnection::failHandshake(const std::string& reason) {
    networkLogger.error("[WebSocketClient] " + logSafe(reason));
    notifyError(reason);
    closeConnection();
}

void ClientConnection::handleHandshakeResponse(std::size_t headSize) {
    const auto* bytes = static_cast<const char*>(handshakeBuffer.data().data());
    // Copies the head before consuming it, since consume invalidates the buffer's data.
    const std::string head(bytes, headSize);
    handshakeBuffer.consume(headSize);
    // Frames the server sent right behind its response are the frame reader's first bytes.
    const auto rest = handshakeBuffer.data();
    readBuffer.commit(asio::buffer_copy(readBuffer.prepare(rest.size()), rest));
    handshakeBuffer.consume(rest.size());

    // The status line keeps its '\r' because only '\n' splits lines here.
    std::size_t lineEnd = head.find('\n');
    const std::string statusLine = head.substr(0, lineEnd);
    const std::size_t versionStart = statusLine.find_first_not_of(" \t\r");
    const std::size_t versionEnd = statusLine.find_first_of(" \t\r", versionStart);
    // Tracing "HTTP/1.1 101 Switching Protocols\r": version is "HTTP/1.1", status "101", and
    // reason " Switching Protocols\r" from the space on; a line without spaces leaves status and
    // reason empty.
    const std::string version = versionStart == std::string::npos ? "" : statusLine.substr(versionStart, versionEnd - versionStart);
    const std::size_t statusStart = statusLine.find_first_not_of(" \t\r", versionEnd);
    const std::size_t statusEnd = statusLine.find_first_of(" \t\r", statusStart);
    const std::string status = statusStart == std::string::npos ? "" : statusLine.substr(statusStart, statusEnd - statusStart);
    const std::string reason = statusEnd == std::string::npos ? "" : statusLine.substr(statusEnd);
    // A version shorter than five characters fails the compare, so an empty or garbled status line
    // is rejected along with any status other than 101.
    if (version.compare(0, 5, "HTTP/") != 0 || status != "101") {
        failHandshake("Handshake validation error: Invalid HTTP response or status code: " + version + " " + status +
                      " " + reason);
        return;
    }

    // Whole header names; the values lose their optional whitespace below ('.' stops at the '\r').
    // Never destroyed: a client's thread may finish a handshake while the process exits.
    static const auto& acceptPattern =
        *new std::regex("^Sec-WebSocket-Accept:(.*)", std::regex::ECMAScript | std::regex::icase);
    static const auto& protocolPattern =
        *new std::regex("^Sec-WebSocket-Protocol:(.*)", std::regex::ECMAScript | std::regex::icase);
    std::string accepted;
    // Each pass reads the line after the previous '\n'; a line holding only "\r" is the blank line
    // ending the head.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 1;
        lineEnd = head.find('\n', start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        if (line == "\r" || (line.empty() && lineEnd == std::string::npos)) {
            break;
        }
        // An over-long line is skipped with a warning rather than matched, so it neither fails the
        // handshake nor sets a value.
        if (!fitsRegexInputLimit(line)) {
            networkLogger.warning("[WebSocketClient] Handshake header line longer than " +
                                  std::to_string(maxRegexInputLength) + " characters ignored");
            continue;
        }
        std::smatch match;
        // If a header appears twice, the later line's value is the one kept.
        if (std::regex_search(line, match, acceptPattern)) {
            accepted = std::string(http::trimOptionalWhitespace(match[1].str()));
        } else if (std::regex_search(line, match, protocolPattern)) {
            negotiatedSubprotocol = std::string(http::trimOptionalWhitespace(match[1].str()));
            networkLogger.debug("[WebSocketClient] Negotiated protocol: " + logSafe(negotiatedSubprotocol));
        }
    }
    if (accepted.empty()) {
        failHandshake("Handshake validation error: Missing Sec-WebSocket-Accept in response");
        return;
    }
    // The server's value must match exactly the one derived from our key; any difference fails the
    // handshake.
    const std::string expected = computeAcceptKey(key);
    if (accepted != expected) {
        failHandshake("Handshake validation error: Invalid Sec-WebSocket-Accept: " + accepted + " expected: " +
                      expected);
        return;
    }
    networkLogger.debug("[WebSocketClient] Handshake successful");
    // onOpen runs before connected is set, so it precedes the first queued frame and the first
    // read.
    notifyOpen();
    startHeartbeat();
    bool queued = false;
    {
        // Messages queued while connecting go out now, ahead of later ones.
        std::lock_guard<std::mutex> lock(outgoingMutex);
        connected = true;
        // writing is set in the same locked step as connected, so the queued frames start exactly
        // one write chain, here.
        queued = writing = !outgoing.empty();
    }
    if (queued) {
        writeNextFrame();
    }
    // Reading starts after the flush begins; frames copied into readBuffer above are parsed first.
    readFrame();
}

void ClientConnection::handleError(const asio::error_code& error, const std::string& context) {
    networkLogger.error("[WebSocketClient] Error: " + context + " - " + error.message());
    // Only the context reaches onError; the asio message appears in the log alone.
    notifyError(context);
    closeConnection();
}

void ClientConnection::closeConnection() {
    {
        // A write in flight still uses the front of the queue: its completion drops it.
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closed = true;
    }
    stopHeartbeat();
    shutdownSocket();
    networkLogger.debug("[WebSocketClient] Connection closed");
}

void ClientConnection::shutdownSocket() {
    // Errors are ignored: the socket may already be shut down or closed, e.g. by the heartbeat's
    // timeout.
    asio::error_code ignored;
    socket.shutdown(Socket::shutdown_both, ignored);
    socket.close(ignored);
}

void ClientConnection::startHeartbeat() {
    HeartbeatConfig config;
    config.interval = client.heartbeatInterval;
    config.pongTimeout = client.pongTimeout;
    config.maxMissedPongs = 2;
    // Captured before start, as the heartbeat's callbacks read it from their own thread.
    heartbeatSocket = socket.native_handle();
    // The heartbeat is stopped (and joined) before this connection goes.
    heartbeat = std::make_unique<Heartbeat>(config, [this] {
        if (pingGoesOut()) {
            networkLogger.debug("[WebSocketClient] Sending ping.");
            // An empty Ping, encoded on the heartbeat thread by sendFrame.
            sendFrame({}, WebSocketOpcode::Ping, maxFragmentSize);
        }
    });
    heartbeat->setLatePongCheck([this] { return excusesLatePong(); });
    heartbeat->setMissedPongCallback([] { networkLogger.warning("[WebSocketClient] Heartbeat timeout."); });
    heartbeat->setTimeoutCallback([this] {
        networkLogger.warning("[WebSocketClient] Heartbeat timeout, closing connection.");
        // The socket is touched on the io thread only, so the shutdown is posted there instead of
        // run here.
        postToIo([this] {
            // The socket is already closed (closeConnection or an earlier timeout): no second
            // onClose.
            if (!socket.is_open()) {
                return;
            }
            // The pending read then fails: onError("Read error") follows.
            notifyClose();
            shutdownSocket();
        });
    });
    heartbeat->start();
}

// Once the heartbeat's timeout has closed the socket its descriptor may name another file: a look
// then answers nonsense for a connection that is ending anyway, and harms nothing.
bool ClientConnection::pingGoesOut() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    // A closed connection sends no ping and never reaches notePing.
    return !closed && pingBacklog.notePing(!outgoing.empty(), heartbeatCounts(), heartbeatSocket);
}

bool ClientConnection::excusesLatePong() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return !closed && pingBacklog.excusesLatePong(!outgoing.empty(), heartbeatCounts(), heartbeatSocket);
}

PingBacklog::Counts ClientConnection::heartbeatCounts() const {
    // Each counter is read on its own with relaxed order: the pair is not one consistent snapshot,
    // only two recent counts.
    return {bytesTaken.load(std::memory_order_relaxed), bytesReceived.load(std::memory_order_relaxed)};
}

void ClientConnection::stopHeartbeat() {
    // heartbeat is null until the handshake succeeds, so an earlier failure has nothing to stop.
    if (heartbeat) {
        heartbeat->stop();
    }
}

bool ClientConnection::hasEnded() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return closed;
}

std::string ClientConnection::peerEndpointText() const {
    asio::error_code error;
    const auto peer = socket.remote_endpoint(error);
    // An empty text when the socket has no peer, e.g. after it is closed.
    return error ? std::string() : endpointText(peer);
}

namespace {

// A copy taken under the client's callback mutex, called without it: a callback may set others.
template <typename Callback, typename... Args>
void callGuarded(std::mutex& mutex, const Callback& field, Args&&... args) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy keeps the callback usable after the lock is released, even if the owner
        // replaces the field meanwhile.
        callback = field;
    }
    callback(std::forward<Args>(args)...);
}

} // namespace

void ClientConnection::notifyOpen() { callGuarded(client.callbackMutex, client.onOpen); }

void ClientConnection::notifyClose() { callGuarded(client.callbackMutex, client.onClose); }

void ClientConnection::notifyMessage(std::vector<std::uint8_t>& message, bool isText) {
    // message goes to onMessage by reference, so the callback may take its contents.
    callGuarded(client.callbackMutex, client.onMessage, message, isText);
}

void ClientConnection::notifyError(const std::string& error) { callGuarded(client.callbackMutex, client.onError, error); }

} // namespace tessaron::websocket
