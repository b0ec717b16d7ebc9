/*
 * Helpers for WebSocket server tests that play the client over raw TCP. They open loopback servers
 * that journal session events and perform the upgrade by hand. They also parse server frames just
 * far enough to find message boundaries, answer pings and pace reading. readMessages drives both
 * rate-limited readers, and waitUntilSessionsReleased matches creation and destruction lines in
 * the captured network log.
 */
#include "support/ServerTestSupport.h"

#include "tessaron/net/websocket/FrameCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace tessaron::test {
namespace {

// Counts the messages that contain the text, each message at most once.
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
    // Low seven bits of the second byte; 126 and 127 announce a 2- or 8-byte big-endian length.
    // Example: 0x7E followed by 0x01 0x00 gives 256.
    head.length = static_cast<std::uint8_t>(head.bytes[1]) & 0x7F;
    if (head.length >= 126) {
        const std::size_t size = head.length == 126 ? 2 : 8;
        const std::string extended = peer.read(size, timeout);
        head.bytes += extended;
        head.length = 0;
        for (const char byte : extended) {
            head.length = (head.length << 8) | static_cast<std::uint8_t>(byte);
        }
        // A short read leaves complete false, with length built only from the bytes that came.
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
    // Port 0 lets the system choose a free port.
    options.port = 0;
    return options;
}

void recordSessions(websocket::WebSocketServer& server, CallbackJournal& journal, bool echo,
                    std::function<void(websocket::WebSocketSession&)> configure) {
    // journal is captured by reference, so it must outlive the server and every session.
    server.setSessionHandler([&journal, echo, configure](websocket::WebSocketSession& session) {
        websocket::WebSocketSession* self = &session;
        session.setOnOpen([&journal, self] { journal.add("open:" + self->getId()); });
        session.setOnClose([&journal] { journal.add("close"); });
        session.setOnError([&journal](const std::string& error) { journal.add("error:" + error); });
        session.setOnMessage([&journal, self, echo](const std::vector<std::uint8_t>& message, bool isText) {
            journal.add((isText ? "text:" : "binary:") + std::string(message.begin(), message.end()));
            if (echo) {
                // Echo sends the message back with the same text or binary kind, split at
                // maxFragmentSize.
                self->send(message, isText, websocket::maxFragmentSize);
            }
        });
        // configure runs last, after the journal handlers are installed.
        if (configure) {
            configure(session);
        }
    });
}

std::unique_ptr<RawTcpClient> openRawWebSocket(int port, const std::string& path) {
    auto client = std::make_unique<RawTcpClient>(port);
    client->send(upgradeRequest(path));
    // EXPECT_EQ does not stop the test, so the client is returned even when the upgrade was not
    // accepted.
    EXPECT_EQ(statusLine(client->readUntil("\r\n\r\n")), "HTTP/1.1 101 Switching Protocols");
    return client;
}

std::string readServerFrame(RawTcpClient& client, std::chrono::milliseconds timeout) {
    for (;;) {
        FrameHead head = readFrameHead(client, timeout);
        if (!head.complete) {
            // A cut-off header is returned as the bytes that came.
            return head.bytes;
        }
        std::string frame = std::move(head.bytes) + client.read(static_cast<std::size_t>(head.length), timeout);
        // A frame of exactly these two bytes is dropped, and the next frame is read.
        if (frame != std::string("\x89\x00", 2)) {
            return frame;
        }
    }
}

std::size_t readFramePacedAnsweringPings(RawTcpClient& peer, std::size_t bytesPerSecond) {
    using namespace std::chrono_literals;
    std::size_t message = 0;
    for (;;) {
        const FrameHead head = readFrameHead(peer, 10s);
        // Bit 0x80 of the second byte marks a masked frame, whose 4-byte mask key comes before the
        // payload and is read together with it.
        const bool masked = head.bytes.size() > 1 && (static_cast<std::uint8_t>(head.bytes[1]) & 0x80) != 0;
        const std::size_t body = static_cast<std::size_t>(head.length) + (masked ? 4 : 0);
        // An incomplete header or a short paced read gives 0.
        if (!head.complete || peer.readPaced(body, bytesPerSecond, 60s) < body) {
            return 0;
        }
        // Data and continuation opcodes have bit 0x08 clear; control frames have it set.
        if ((static_cast<std::uint8_t>(head.bytes[0]) & 0x08) == 0) {
            // A message's fragment: the last has FIN set.
            message += static_cast<std::size_t>(head.length);
            if ((static_cast<std::uint8_t>(head.bytes[0]) & 0x80) != 0) {
                return message;
            }
            continue;
        }
        // Control frames other than ping (0x9) are read and ignored.
        if ((static_cast<std::uint8_t>(head.bytes[0]) & 0x0F) != 0x9) {
            continue;
        }
        // The pong uses the opposite masking from the ping, as the other end of the connection
        // would send it.
        if (masked) {
            peer.send(unmaskedFrame(0x8A, ""));
        } else {
            peer.send(maskedFrame(0x8A, ""));
        }
    }
}

namespace {

// readMessagesAtRate, where a stall timeout is pushed back by every byte that comes.
PacedReading readMessages(RawTcpClient& client, std::size_t count, double bytesPerSecond,
                          std::chrono::milliseconds timeout, bool answerPings, bool stallTimeout) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto deadline = started + timeout;
    // About a hundredth of a second's worth of bytes per read, with a floor of 1024: at 1e6 bytes
    // per second it reads 10000 at a time, and at 50000 it reads 1024.
    const auto chunk = static_cast<std::size_t>(std::max(bytesPerSecond / 100.0, 1024.0));
    PacedReading reading;
    std::string buffer;
    std::size_t parsed = 0;
    double received = 0.0;
    // The last message still waits for fragments.
    bool fragmented = false;
    // Stops when enough messages are whole, when the server closed or the connection ended, or at
    // the deadline. A message still collecting fragments keeps the loop going past count.
    while ((reading.messages.size() < count || fragmented) && !reading.ended && Clock::now() < deadline) {
        const std::string bytes = client.read(chunk, std::chrono::milliseconds(50));
        reading.ended = client.ended();
        received += static_cast<double>(bytes.size());
        if (stallTimeout && !bytes.empty()) {
            deadline = Clock::now() + timeout;
        }
        buffer.append(bytes);
        // Every whole frame in the buffer (server frames are unmasked).
        for (;;) {
            const std::size_t left = buffer.size() - parsed;
            if (left < 2) {
                break;
            }
            const auto* head = reinterpret_cast<const std::uint8_t*>(buffer.data() + parsed);
            std::size_t headSize = 2;
            std::uint64_t length = head[1] & 0x7F;
            if (length >= 126) {
                headSize += length == 126 ? 2 : 8;
                if (left < headSize) {
                    break;
                }
                length = 0;
                for (std::size_t i = 2; i < headSize; ++i) {
                    length = (length << 8) | head[i];
                }
            }
            // A frame is only taken whole; a partial one waits for more bytes.
            if (left - headSize < length) {
                break;
            }
            const std::string payload = buffer.substr(parsed + headSize, static_cast<std::size_t>(length));
            parsed += headSize + static_cast<std::size_t>(length);
            const int opcode = head[0] & 0x0F;
            if (opcode == 0x9 && answerPings) {
                // The pong echoes the ping's payload and is masked, as client frames must be.
                client.send(maskedFrame(0x8A, payload));
            } else if (opcode == 0x8) {
                reading.ended = true;
            } else if (opcode == 0x1 || opcode == 0x2) {
                reading.messages.push_back(payload);
                fragmented = (head[0] & 0x80) == 0;
            } else if (opcode == 0x0 && fragmented && !reading.messages.empty()) {
                reading.messages.back() += payload;
                fragmented = (head[0] & 0x80) == 0;
            }
        }
        // Keeps only the unparsed tail, which begins the next frame.
        buffer.erase(0, parsed);
        parsed = 0;
        // Sleeping until received/rate seconds after the start caps the average rate: after 100000
        // bytes at 50000 bytes per second, it waits until 2 s in.
        std::this_thread::sleep_until(started + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(received / bytesPerSecond)));
    }
    return reading;
}

} // namespace

PacedReading readMessagesAtRate(RawTcpClient& client, std::size_t count, double bytesPerSecond,
                                std::chrono::milliseconds timeout, bool answerPings) {
    return readMessages(client, count, bytesPerSecond, timeout, answerPings, false);
}

PacedReading readMessagesWhileTheyCome(RawTcpClient& client, std::size_t count, std::chrono::milliseconds stall) {
    // At 1e9 bytes per second the pacing waits are negligible; the stall deadline restarts with
    // every byte, and pings are answered.
    return readMessages(client, count, 1e9, stall, true, true);
}

std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

std::string withoutDate(std::string response) {
    const std::size_t date = response.find("\r\nDate: ");
    // Only a Date header inside the header block is removed.
    if (date != std::string::npos && date < response.find("\r\n\r\n")) {
        const std::size_t end = response.find("\r\n", date + 2);
        // The line, name included, must be 35 characters: 6 for the name and 29 for the fixed HTTP
        // date form, which ends in GMT.
        EXPECT_EQ(end - date - 2, 35U) << response;
        EXPECT_EQ(response.substr(end - 4, 4), " GMT") << response;
        // Erases the CRLF before the line and the line itself, leaving the following CRLF to join
        // its neighbours.
        response.erase(date, end - date);
    }
    return response;
}

bool waitUntilSessionsReleased(const CapturingLogDestination& networkLog, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto messages = networkLog.messages();
        const std::size_t created = countContaining(messages, "[WebSocketServerSession] Created");
        const std::size_t destroyed = countContaining(messages, "[WebSocketServerSession] Destroyed");
        // The counts cover every line captured so far, so equal counts mean each created session
        // has been destroyed.
        if (created == destroyed) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // ADD_FAILURE records the failure without ending the test, and the false result lets
            // the caller stop.
            ADD_FAILURE() << destroyed << " of " << created << " sessions destroyed";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tessaron::test
