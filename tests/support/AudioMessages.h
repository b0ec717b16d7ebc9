#pragma once

#include "support/RawTcpClient.h"

#include "tessaron/engine/WebSocketAudioEngine.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// WebSocket audio messages for the WebSocket engine's tests, over a raw client.
namespace tessaron::test {

// The samples as a binary message's payload (little-endian floats).
std::string audioPayload(const std::vector<float>& samples);
// A payload's samples; the trailing bytes of an odd size are dropped.
std::vector<float> samplesOf(const std::string& payload);

// Sends one binary message (masked, as a client does).
bool sendAudio(RawTcpClient& client, const std::vector<float>& samples);
// The payload of the next frame the server sent, when it is a binary message; nothing when the
// frame is of another kind or none came in time.
std::optional<std::string> readBinaryMessage(RawTcpClient& client,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The engine's value "port" as a number.
int portOf(WebSocketAudioEngine& engine);
bool isRunning(WebSocketAudioEngine& engine);
bool hasConnectedClients(WebSocketAudioEngine& engine);

} // namespace tessaron::test
