#pragma once

#include <chrono>
#include <cstdint>

namespace tessaron::websocket {

struct HeartbeatConfig {
    // The wait after each cycle before the next Ping.
    std::chrono::milliseconds interval{4000};
    // How long a cycle waits for its Pong.
    std::chrono::milliseconds pongTimeout{2000};
    // Consecutive cycles without a Pong that make a timeout.
    std::uint32_t maxMissedPongs = 2;
};

} // namespace tessaron::websocket
