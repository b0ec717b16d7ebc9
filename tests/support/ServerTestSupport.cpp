#include "support/ServerTestSupport.h"

#include "tessaron/net/websocket/FrameCodec.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaron::test {
namespace {

std::size_t countContaining(const std::vector<std::string>& messages, const std::string& text) {
    std::size_t count = 0;
    for (const auto& message : messages) {
        count += message.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The first bytes of a frame, up to its mask key, and the payload length they tell.
struct FrameHead {
    std::string bytes;
    std::uint64_t length = 0;
    bool complete = false;
};

FrameHead readFrameHead(RawTcpClient& peer, std::chrono::milliseconds timeout) {
    FrameHead head;
    head.bytes = peer.read(2, timeout);
    if (head.bytes.size() < 2) {
        return head;
    }
    head.length = static_cast<std::uint8_t>(head.bytes[1]) & 0x7F;
    if (head.length >= 126) {
        const std::size_t size = head.length == 126 ? 2 : 8;
        const std::string extended = peer.read(size, timeout);
        head.bytes += extended;
        head.length = 0;
        for (const char byte : extended) {
            head.length = (head.length << 8) | static_cast<std::uint8_t>(byte);
        }
        head.complete = extended.size() == size;
    } else {
        head.complete = true;
    }
    return head;
}

} // namespace

websocket::WebSocketServerOptions loopbackServerOptions() {
    websocket::WebSocketServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    return options;
}

void recordSessions(websocket::WebSocketServer& server, CallbackJournal& journal, bool echo,
                    std::function<void(websocket::WebSocketSession&)> configure) {
    server.setSessionHandler([&journal, echo, configure](websocket::WebSocketSession& session) {
        websocket::WebSocketSession* self = &session;
        session.setOnOpen([&journal, self] { journal.add("open:" + self->getId()); });
        session.setOnClose([&journal] { journal.add("close"); });
        session.setOnError([&journal](const std::string& error) { journal.add("error:" + error); });
        session.setOnMessage([&journal, self, echo](const std::vector<std::uint8_t>& message, bool isText) {
            journal.add((isText ? "text:" : "binary:") + std::string(message.begin(), message.end()));
            if (echo) {
                self->send(message, isText, websocket::maxFragmentSize);
            }
        });
        if (configure) {
            configure(session);
        }
    });
}

std::unique_ptr<RawTcpClient> openRawWebSocket(int port, const std::string& path) {
    auto client = std::make_unique<RawTcpClient>(port);
    client->send(upgradeRequest(path));
    EXPECT_EQ(statusLine(client->readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
    return client;
}

std::string readServerFrame(RawTcpClient& client, std::chrono::milliseconds timeout) {
    for (;;) {
        FrameHead head = readFrameHead(client, timeout);
        if (!head.complete) {
            return head.bytes;
        }
        std::string frame = std::move(head.bytes) + client.read(static_cast<std::size_t>(head.length), timeout);
        if (frame != std::string("\x89\x00", 2)) {
            return frame;
        }
    }
}

std::size_t readFramePacedAnsweringPings(RawTcpClient& peer, std::size_t bytesPerSecond) {
    using namespace std::chrono_literals;
    for (;;) {
        const FrameHead head = readFrameHead(peer, 10s);
        const bool masked = head.bytes.size() > 1 && (static_cast<std::uint8_t>(head.bytes[1]) & 0x80) != 0;
        const std::size_t body = static_cast<std::size_t>(head.length) + (masked ? 4 : 0);
        if (!head.complete || peer.readPaced(body, bytesPerSecond, 60s) < body) {
            return 0;
        }
        if ((static_cast<std::uint8_t>(head.bytes[0]) & 0x0F) != 0x9) {
            return static_cast<std::size_t>(head.length);
        }
        if (masked) {
            peer.send(unmaskedFrame(0x8A, ""));
        } else {
            peer.send(maskedFrame(0x8A, ""));
        }
    }
}

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

bool waitUntilSessionsReleased(const CapturingLogDestination& networkLog, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto messages = networkLog.messages();
        const std::size_t created = countContaining(messages, "[WebSocketServerSession] Created");
        const std::size_t destroyed = countContaining(messages, "[WebSocketServerSession] Destroyed");
        if (created == destroyed) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << destroyed << " of " << created << " sessions destroyed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tessaron::test
