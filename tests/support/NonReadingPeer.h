#pragma once

#include <chrono>
#include <string>

namespace tessaron::test {

// What a WebSocket server in this process made of a peer that never reads, beside one that
// sends the same and reads everything.
struct NonReadingOutcome {
    // Growth of this process's resident memory while each peer sent for the same time.
    double readerGrowthMiB = 0.0;
    double nonReaderGrowthMiB = 0.0;
    // The server ended the non-reading peer's connection, and how long after its sending time.
    bool nonReaderEnded = false;
    std::chrono::milliseconds endedAfter{0};
    // The reading peer's connection was still open at the end.
    bool readerOpen = false;
};

// Upgrades two raw peers on the port; each sends burst (whole frames, masked) over and over for
// sendTime, the first reading everything on a thread of its own, the second nothing. Then the
// second goes on sending burst, and the first unsolicited Pongs (which keep the heartbeat
// content), until the second one's connection ends, for at most waitLimit.
NonReadingOutcome compareNonReadingPeer(int port, const std::string& burst, std::chrono::milliseconds sendTime,
                                        std::chrono::milliseconds waitLimit);

} // namespace tessaron::test
