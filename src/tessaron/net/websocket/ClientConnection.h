#pragma once

// Internal header: it names asio types, so it is not installed.

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/FrameReader.h"
#include "tessaron/net/websocket/Heartbeat.h"
#include "tessaron/net/websocket/MessageAssembler.h"
#include "tessaron/net/websocket/OutgoingFrames.h"
#include "tessaron/net/websocket/PeerProgress.h"
#include "tessaron/net/websocket/PingBacklog.h"
#include "tessaron/net/websocket/TlsStream.h"
#include "tessaron/net/websocket/WebSocketClient.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron::websocket {

// Where a client connects, read from its URL.
struct ClientEndpoint {
    bool secure = false;
    // As written in the URL (an IPv6 address keeps its brackets: the Host header needs them).
    std::string host;
    std::string port;
    // Path and query: the opening handshake's request target.
    std::string target;

    // Throws std::invalid_argument for a URL that does not parse or a scheme other than ws, wss,
    // http and https (in any letter case).
    static ClientEndpoint fromUrl(const std::string& url);
};

// The connection state of one WebSocketClient and everything that runs on its io thread: the
// connection sequence, the opening handshake, frame reading and the outgoing queue. send,
// sendFrame and the heartbeat's callbacks may run on other threads; they share only the queue
// (under its mutex) and the closing flag.
class ClientConnection final : private FrameReader::Connection {
public:
    // A wss URL loads the TLS library (std::system_error when it cannot).
    ClientConnection(WebSocketClient& client, const std::string& url, const std::vector<std::string>& subprotocols);
    // The heartbeat first, then the socket (closed without a Close frame).
    ~ClientConnection();

    // Resolution, then the io thread. Once.
    void connect();
    // Stops the io context and joins the io thread. Never from the io thread.
    void stopIo();
    // Encodes the message's frames (masked) on the calling thread and queues them as one block.
    void sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode, std::uint64_t maxFrameSize) override;
    void markClosing() { closing = true; }

private:
    using Socket = asio::ip::tcp::socket;
    using TlsStream = websocket::TlsStream<Socket&>;

    // Connection sequence and handshake (ClientConnection.cpp).
    void runIoThread();
    void onResolved(const asio::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints);
    void onConnected(const asio::error_code& error);
    void sendHandshakeRequest();
    void readHandshakeResponse();
    void handleHandshakeResponse(std::size_t headSize);
    void failHandshake(const std::string& reason);
    std::string buildHandshakeRequest();

    // Frames and writing (ClientConnectionFrames.cpp).
    void readFrame();
    void continueFrame();
    void onFrameBytes(const asio::error_code& error, std::size_t needed);
    bool handleFrame(ReceivedFrameAction action);
    // What the frame reader's dispatch asks of this connection.
    void onPeerPong() override;
    bool onPeerClose() override;
    bool hasSentClose() const override { return closing; }
    void deliverMessage(std::vector<std::uint8_t>& message, bool isText) override;
    void reportClose() override;
    void reportError(const std::string& error) override;
    void startFailing() override;
    void writeNextFrame();
    void onFrameWritten(const asio::error_code& error);
    void postToIo(std::function<void()> work);

    void handleError(const asio::error_code& error, const std::string& context);
    void closeConnection() override;
    void shutdownSocket();
    void startHeartbeat();
    void stopHeartbeat();
    // Heartbeat thread: before each Ping, and when its Pong is late (as a server session does).
    bool pingGoesOut();
    bool excusesLatePong();
    PingBacklog::Counts heartbeatCounts() const;
    // closeConnection has run: the failures of operations it cut short are not reported again.
    bool hasEnded();
    std::string peerEndpointText() const;

    // The client's callbacks, read under its callback mutex (the owner may set them at any time).
    void notifyOpen();
    void notifyClose();
    void notifyMessage(std::vector<std::uint8_t>& message, bool isText);
    void notifyError(const std::string& error);

    // On the TLS stream when secure, else on the socket.
    template <typename Buffers, typename Handler>
    void asyncWrite(const Buffers& buffers, Handler&& handler) {
        if (endpoint.secure) {
            asio::async_write(*tlsStream, buffers, countingEveryByte(bytesTaken), std::forward<Handler>(handler));
        } else {
            asio::async_write(socket, buffers, countingEveryByte(bytesTaken), std::forward<Handler>(handler));
        }
    }
    // Whatever else has arrived comes along: back-to-back frames cost one read, not one per part.
    template <typename Handler>
    void asyncReadAtLeast(asio::streambuf& buffer, std::size_t count, Handler&& handler) {
        if (endpoint.secure) {
            asio::async_read(*tlsStream, buffer, asio::transfer_at_least(count), std::forward<Handler>(handler));
        } else {
            asio::async_read(socket, buffer, asio::transfer_at_least(count), std::forward<Handler>(handler));
        }
    }

    WebSocketClient& client;
    asio::io_context io;
    asio::ip::tcp::resolver resolver;
    Socket socket;
    const ClientEndpoint endpoint;
    // Made for a secure endpoint only.
    std::unique_ptr<TlsStream> tlsStream;
    const std::vector<std::string> subprotocols;
    std::mt19937 keyGenerator;
    std::string key;
    std::string negotiatedSubprotocol;

    // Io thread only.
    asio::streambuf handshakeBuffer{WebSocketClient::maxHandshakeResponseSize};
    asio::streambuf readBuffer;
    FrameReader frames{MessageAssembler::Receiver::Client, "[WebSocketClient] "};
    // The server broke the protocol: the connection closes once our Close is written.
    bool failed = false;
    std::unique_ptr<Heartbeat> heartbeat;
    // The socket's descriptor for the heartbeat's looks, set before it starts: the heartbeat's own
    // timeout closes the socket without marking the connection closed.
    int heartbeatSocket = -1;

    // Bytes the socket has taken, and those read from the server once open, counted by the io
    // thread, read by the heartbeat.
    std::atomic<std::uint64_t> bytesTaken{0};
    std::atomic<std::uint64_t> bytesReceived{0};

    // Set by close on any thread.
    std::atomic<bool> closing{false};

    // Guarded by outgoingMutex.
    std::mutex outgoingMutex;
    OutgoingFrames outgoing;
    bool writing = false;
    bool connected = false;
    // The connection has ended: nothing more is queued or posted.
    bool closed = false;
    PingBacklog pingBacklog;

    std::thread ioThread;
};

} // namespace tessaron::websocket
