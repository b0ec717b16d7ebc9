#pragma once

#include "support/CallbackJournal.h"
#include "support/CapturingLogDestination.h"
#include "support/RawTcpClient.h"

#include "tessaron/net/websocket/WebSocketServer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::test {

// A WebSocketServer on 127.0.0.1 and a port the system chooses.
websocket::WebSocketServerOptions loopbackServerOptions();

// Sets a session handler that records every callback of every session in the journal
// ("open:<path>", "text:<message>", "binary:<message>", "close", "error:<context>") and, when
// echo is set, sends each message back. configure then runs for each new session (and may
// replace those callbacks).
void recordSessions(websocket::WebSocketServer& server, CallbackJournal& journal, bool echo = true,
                    std::function<void(websocket::WebSocketSession&)> configure = {});

// A raw client whose upgrade to the path the server has answered with 101.
std::unique_ptr<RawTcpClient> openRawWebSocket(int port, const std::string& path = "/");

// The next frame the server sent, header included, skipping the heartbeat's empty Pings; what
// arrived of it when the time ran out or the connection ended.
std::string readServerFrame(RawTcpClient& client, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Reads frames at the pace (RawTcpClient::readPaced) as a peer on a slow link, answering each Ping
// with a Pong once it has read it, until a data message has come whole (its fragments and the
// control frames between them): answers its payload size (0 when the connection ended first). Either side: a masked frame (a
// client's) gets an unmasked Pong, an unmasked one a masked Pong.
std::size_t readFramePacedAnsweringPings(RawTcpClient& peer, std::size_t bytesPerSecond);

// What a raw client got of the server's data messages while it read at a limited rate.
struct PacedReading {
    // Their payloads (fragments joined), in order.
    std::vector<std::string> messages;
    // The connection ended (closed or reset) before they all came.
    bool ended = false;
};

// Reads the server's frames at about bytesPerSecond, a hundredth of a second's worth at a time,
// as a client on a slow link does, until count data messages have come, the connection ends or
// the time runs out. Each Ping is answered with its Pong, unless another thread may be sending
// (its frame could be cut in two): that one then keeps the heartbeat content.
PacedReading readMessagesAtRate(RawTcpClient& client, std::size_t count, double bytesPerSecond,
                                std::chrono::milliseconds timeout, bool answerPings = true);

// readMessagesAtRate as fast as the server sends, until count data messages have come, the
// connection ends or nothing came for the stall time: a slow machine's server is given the time
// it takes as long as it keeps sending.
PacedReading readMessagesWhileTheyCome(RawTcpClient& client, std::size_t count, std::chrono::milliseconds stall);

// The first line of a response, without its line break.
std::string statusLine(const std::string& response);
// The response without its Date line, which every final response carries and no test can
// foresee; the line is checked to be an IMF-fixdate ("Date: Sun, 06 Nov 1994 08:49:37 GMT").
std::string withoutDate(std::string response);

// Waits until every server session created so far (seen in the network log at trace level) has
// been destroyed.
bool waitUntilSessionsReleased(const CapturingLogDestination& networkLog,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace tessaron::test
