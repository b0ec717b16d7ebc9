#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaron::bench {

// A lean blocking WebSocket client on 127.0.0.1 for round-trip benchmarks: the same client talks
// to every server it is compared against, so its own cost weighs the same on each. It answers the
// server's Pings; every wait is bounded (10 s), and a failure throws std::runtime_error.
class LoopbackWebSocketClient {
public:
    // Connects (TCP_NODELAY) and completes the upgrade to "/".
    explicit LoopbackWebSocketClient(int port);
    ~LoopbackWebSocketClient();
    LoopbackWebSocketClient(const LoopbackWebSocketClient&) = delete;
    LoopbackWebSocketClient& operator=(const LoopbackWebSocketClient&) = delete;

    // A whole encoded frame (see clientBinaryFrame).
    void send(const std::vector<std::uint8_t>& frame);
    // Waits for the next data message and answers its payload size.
    std::size_t receiveMessage();

private:
    void fill(std::size_t needed);
    void sendAll(const std::uint8_t* bytes, std::size_t size);

    int descriptor = -1;
    std::vector<std::uint8_t> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A masked binary frame carrying the payload, as a client sends it.
std::vector<std::uint8_t> clientBinaryFrame(const std::vector<std::uint8_t>& payload);

} // namespace tessaron::bench
