#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServer.h"

#include "support/BatchStatistics.h"
#include "support/InitializedSdk.h"
#include "support/LoopbackWebSocketClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

// What one connection streaming tiny frames does to another connection of the same server: the
// server's io thread serves both.
//
//   BM_PingBesideFlood/0   a Ping's round trip on a quiet server
//   BM_PingBesideFlood/1   the same Ping while another connection sends 7-byte text frames (a
//                          one-byte masked message) as fast as it can
//
// Each run is 300 Pings; p50_us, p99_us and max_us are over their round trips; flood_msgs_per_s is how many of the flood's
// messages the server handled per second meanwhile (its own throughput, which fairness to the
// other connection must not cost).
namespace {

using namespace tessaron;
using Clock = std::chrono::steady_clock;

// Runs the flooding connection on a thread of its own until destroyed, for at most floodLimit: a
// server that serves no one else during a flood answers the Ping when it ends.
constexpr auto floodLimit = std::chrono::seconds(3);

class Flood {
public:
    explicit Flood(int port) : client(port) {
        const std::vector<std::uint8_t> tiny =
            websocket::encodeFrame({'x'}, true, websocket::WebSocketOpcode::Text, true);
        while (bytes.size() < (1u << 20)) {
            bytes.insert(bytes.end(), tiny.begin(), tiny.end());
        }
        sender = std::thread([this] {
            const auto deadline = Clock::now() + floodLimit;
            try {
                while (running && Clock::now() < deadline) {
                    client.send(bytes);
                }
            } catch (const std::exception&) {
                // The server has gone (or stopped reading for 10 s).
            }
        });
    }

    ~Flood() {
        running = false;
        sender.join();
    }

    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

private:
    bench::LoopbackWebSocketClient client;
    std::vector<std::uint8_t> bytes;
    std::atomic<bool> running{true};
    std::thread sender;
};

void BM_PingBesideFlood(benchmark::State& state) {
    bench::initializeSdk();
    std::atomic<std::int64_t> received{0};
    websocket::WebSocketServer server("127.0.0.1", 0);
    server.setSessionHandler([&received](websocket::WebSocketSession& session) {
        // The flooding client never reads: no heartbeat may close it during the run.
        session.setHeartbeatTimings(std::chrono::minutes(10), std::chrono::minutes(10));
        session.setOnMessage(
            [&received](const std::vector<std::uint8_t>&, bool) { received.fetch_add(1, std::memory_order_relaxed); });
    });
    server.start();
    bench::LoopbackWebSocketClient probe(server.getPort());
    std::unique_ptr<Flood> flood;
    if (state.range(0) == 1) {
        flood = std::make_unique<Flood>(server.getPort());
        // Under way before the first Ping.
        while (received.load() < 100000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const std::vector<std::uint8_t> ping = websocket::encodeFrame({'p'}, true, websocket::WebSocketOpcode::Ping, true);
    std::vector<double> latencies;
    const std::int64_t receivedBefore = received.load();
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto sent = Clock::now();
        probe.send(ping);
        // The Pong: the only frame other than the heartbeat's Pings that the probe receives.
        probe.receiveMessage();
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto floodMessages = static_cast<double>(received.load() - receivedBefore);
    flood.reset();
    server.stop();

    state.counters["p50_us"] = bench::percentile(latencies, 0.5);
    state.counters["p99_us"] = bench::percentile(latencies, 0.99);
    state.counters["max_us"] = bench::percentile(latencies, 1.0);
    state.counters["flood_msgs_per_s"] = floodMessages / seconds;
}
BENCHMARK(BM_PingBesideFlood)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

} // namespace
