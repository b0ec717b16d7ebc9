/*
 * Measures how a WebSocket server in this process treats a client that sends without reading, next
 * to one that reads. Both clients are raw sockets. Memory growth is sampled from this process's
 * resident size around each sending period. Afterwards the non-reader keeps sending until the
 * server ends its connection or waitLimit passes.
 */
#include "support/NonReadingPeer.h"

#include "support/RawTcpClient.h"
#include "support/ResidentMemory.h"
#include "support/ServerTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace tessaron::test {

namespace {

double residentMiB() {
    return static_cast<double>(residentBytes()) / 1048576.0;
}

} // namespace

NonReadingOutcome compareNonReadingPeer(int port, const std::string& burst, std::chrono::milliseconds sendTime,
                                        std::chrono::milliseconds waitLimit) {
    using Clock = std::chrono::steady_clock;
    // 0x8A is the first byte of a final Pong frame (FIN bit plus opcode 0xA).
    const std::vector<std::uint8_t> pongFrame = maskedFrame(0x8A, "");
    const std::string pong(pongFrame.begin(), pongFrame.end());
    NonReadingOutcome outcome;
    std::atomic<bool> reading{true};
    auto reads = openRawWebSocket(port);
    // The thread drains the first socket in 20 ms slices until reading is cleared, so the server's
    // sends to it are consumed.
    std::thread reader([&] {
        while (reading) {
            reads->read(65536, std::chrono::milliseconds(20));
        }
    });
    double before = residentMiB();
    // This is measured before the non-reader is opened, so its growth is not counted here.
    reads->sendWithoutReading(burst, sendTime);
    outcome.readerGrowthMiB = residentMiB() - before;

    auto stalls = openRawWebSocket(port);
    before = residentMiB();
    stalls->sendWithoutReading(burst, sendTime);
    outcome.nonReaderGrowthMiB = residentMiB() - before;

    const auto since = Clock::now();
    // Each pass sends 100 ms of burst on the non-reader and one Pong on the reader.
    while (!stalls->ended() && Clock::now() - since < waitLimit) {
        stalls->sendWithoutReading(burst, std::chrono::milliseconds(100));
        reads->send(pong);
    }
    outcome.nonReaderEnded = stalls->ended();
    // endedAfter counts from the end of the sending time, so it is at least waitLimit when the
    // connection never ended.
    outcome.endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    // A last Pong, sent for 100 ms, lets the reader's socket show whether the server closed it.
    reads->sendWithoutReading(pong, std::chrono::milliseconds(100));
    outcome.readerOpen = !reads->ended();
    // The thread is stopped only after both sockets are used for the last time, and joined before
    // the locals it captures by reference go out of scope.
    reading = false;
    reader.join();
    return outcome;
}

} // namespace tessaron::test
