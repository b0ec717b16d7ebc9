/*
 * Gives a benchmark a blocking WebSocket client on loopback. The constructor opens the TCP
 * connection, sends the upgrade request and reads until the response head ends. Any frames that
 * arrived with the head stay in `buffer`. All reads go through fill, which keeps the unread bytes
 * between `begin` and `end`. receiveMessage parses frames from that window, answers Pings and
 * throws on Close. The destructor sends a Close and drains frames until a throw ends the loop.
 */
#include "support/LoopbackWebSocketClient.h"

#include "tessaron/net/websocket/FrameCodec.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tessaron::bench {

namespace {

constexpr std::uint8_t opcodeMask = 0x0F;
constexpr std::uint8_t pingOpcode = 0x9;
constexpr std::uint8_t closeOpcode = 0x8;

// Appends strerror(errno), so it must be called right after the failing system call, before
// anything else can change errno.
std::runtime_error failure(const std::string& what) {
    return std::runtime_error("LoopbackWebSocketClient: " + what + " (" + std::strerror(errno) + ")");
}

} // namespace

// The buffer starts at 1 MiB; fill enlarges it only when a single frame needs more.
LoopbackWebSocketClient::LoopbackWebSocketClient(int port) : buffer(1 << 20) {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        throw failure("socket");
    }
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const timeval timeout{10, 0};
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        throw failure("connect to port " + std::to_string(port));
    }
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    sendAll(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    // The 101 response head; frames may follow it in the same read.
    for (;;) {
        // Asks for one byte more than is already buffered, so each pass reads from the socket
        // until the blank line that ends the head arrives.
        fill(end - begin + 1);
        const std::string received(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                                   buffer.begin() + static_cast<std::ptrdiff_t>(end));
        const std::size_t headEnd = received.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            if (received.rfind("HTTP/1.1 101", 0) != 0) {
                throw std::runtime_error("LoopbackWebSocketClient: upgrade refused: " + received.substr(0, headEnd));
            }
            // Skips the head and its four-byte "\r\n\r\n" terminator; bytes after it remain
            // buffered for receiveMessage.
            begin += headEnd + 4;
            return;
        }
    }
}

LoopbackWebSocketClient::~LoopbackWebSocketClient() {
    // A close handshake, so that the server sees a client leave rather than fail.
    try {
        // An empty, masked Close frame.
        send(websocket::encodeFrame({}, true, websocket::WebSocketOpcode::Close, true));
        // Ends only by a throw: the server's Close, the connection ending, or the 10 s receive
        // timeout.
        for (;;) {
            receiveMessage();
        }
    } catch (const std::exception&) {
        // The server's Close, or the connection has ended.
    }
    ::close(descriptor);
}

void LoopbackWebSocketClient::send(const std::vector<std::uint8_t>& frame) { sendAll(frame.data(), frame.size()); }

void LoopbackWebSocketClient::sendAll(const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a peer that has gone away an error return here instead of a SIGPIPE
        // that would end the process.
        const ssize_t sent = ::send(descriptor, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            throw failure("send");
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
}

// Until at least `needed` unread bytes are buffered.
void LoopbackWebSocketClient::fill(std::size_t needed) {
    // Compacts only when the request would not fit after `begin`: the unread bytes move to the
    // front of the buffer.
    if (begin + needed > buffer.size()) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
        if (needed > buffer.size()) {
            buffer.resize(needed);
        }
    }
    while (end - begin < needed) {
        // Reads as much as the free space allows; bytes beyond `needed` stay buffered for the next
        // call.
        const ssize_t received = ::recv(descriptor, buffer.data() + end, buffer.size() - end, 0);
        if (received <= 0) {
            throw failure(received == 0 ? "the server closed the connection" : "recv");
        }
        end += static_cast<std::size_t>(received);
    }
}

std::size_t LoopbackWebSocketClient::receiveMessage() {
    for (;;) {
        fill(2);
        const std::uint8_t opcode = buffer[begin] & opcodeMask;
        // The low seven bits give the length directly. 126 means a 16-bit big-endian length
        // follows, and 127 means a 64-bit one. For example, bytes 82 7E 01 00 give header 4 and
        // length 256.
        std::uint64_t length = buffer[begin + 1] & 0x7F;
        std::size_t header = 2;
        if (length >= 126) {
            header += length == 126 ? 2 : 8;
            fill(header);
            length = 0;
            for (std::size_t i = 2; i < header; ++i) {
                length = (length << 8) | buffer[begin + i];
            }
        }
        fill(header + static_cast<std::size_t>(length));
        const std::size_t payloadStart = begin + header;
        // The frame is consumed before its opcode is handled, so a Pong or a throw leaves the
        // window at the next frame.
        begin = payloadStart + static_cast<std::size_t>(length);
        if (opcode == pingOpcode) {
            const std::vector<std::uint8_t> payload(buffer.begin() + static_cast<std::ptrdiff_t>(payloadStart),
                                                    buffer.begin() + static_cast<std::ptrdiff_t>(begin));
            // Echoes the Ping's payload in a masked Pong, then waits for the next frame.
            send(websocket::encodeFrame(payload, true, websocket::WebSocketOpcode::Pong, true));
            continue;
        }
        if (opcode == closeOpcode) {
            throw std::runtime_error("LoopbackWebSocketClient: the server sent Close");
        }
        // Any other opcode is returned as a data message of that payload length.
        return static_cast<std::size_t>(length);
    }
}

std::vector<std::uint8_t> clientBinaryFrame(const std::vector<std::uint8_t>& payload) {
    return websocket::encodeFrame(payload, true, websocket::WebSocketOpcode::Binary, true);
}

} // namespace tessaron::bench
