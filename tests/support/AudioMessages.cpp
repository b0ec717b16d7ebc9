/*
 * Builds and reads WebSocket binary messages over a raw TCP client, turning float samples into
 * bytes and back with the net payload helpers. It also reads the WebSocket engine's port and state
 * through getValue.
 */
#include "support/AudioMessages.h"

#include "support/ServerTestSupport.h"

#include "tessaron/net/AudioPayload.h"

#include <cstdint>

namespace tessaron::test {

std::string audioPayload(const std::vector<float>& samples) {
    const std::vector<std::uint8_t> bytes = floatsToBytes(samples);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<float> samplesOf(const std::string& payload) {
    // Keeps only whole 4-byte samples: a 10-byte payload keeps 8 bytes, which gives two floats.
    const std::vector<std::uint8_t> bytes(payload.begin(), payload.begin() + (payload.size() / 4) * 4);
    return bytesToFloats(bytes);
}

bool sendAudio(RawTcpClient& client, const std::vector<float>& samples) {
    // 0x82 marks a final frame with the binary opcode.
    return client.send(maskedFrame(0x82, audioPayload(samples)));
}

std::optional<std::string> readBinaryMessage(RawTcpClient& client, std::chrono::milliseconds timeout) {
    const std::string frame = readServerFrame(client, timeout);
    if (frame.size() < 2 || static_cast<std::uint8_t>(frame[0]) != 0x82) {
        return std::nullopt;
    }
    // The low 7 bits hold the length code: 126 adds a 2-byte length and 127 an 8-byte length, so
    // the payload starts at 4 or 10 instead of 2. No mask key is skipped, since server frames
    // carry none.
    const std::uint8_t length = static_cast<std::uint8_t>(frame[1]) & 0x7F;
    const std::size_t header = length == 127 ? 10 : length == 126 ? 4 : 2;
    return frame.substr(header);
}

int portOf(WebSocketAudioEngine& engine) {
    return static_cast<int>(TSAny::convert<unsigned int>(engine.getValue("port").value()));
}

bool isRunning(WebSocketAudioEngine& engine) { return TSAny::convert<bool>(engine.getValue("isRunning").value()); }

bool hasConnectedClients(WebSocketAudioEngine& engine) {
    return TSAny::convert<bool>(engine.getValue("hasConnectedClients").value());
}

} // namespace tessaron::test
