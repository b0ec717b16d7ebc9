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
//   BM_FloodAlone          the flood with no other connection: how many of its messages the
//                          server handles per second (flood_msgs_per_s), which taking turns with
//                          other connections must not cost
//
// Each Ping run is 300 Pings; p50_us, p99_us and max_us are over their round trips, and
// flood_msgs_per_s is how many of the flood's messages the server handled per second meanwhile.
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

// A server that counts the messages of every connection.
class CountingServer {
public:
    CountingServer() {
        bench::initializeSdk();
        server.setSessionHandler([this](websocket::WebSocketSession& session) {
            // The flooding client never reads: no heartbeat may close it during the run.
            session.setHeartbeatTimings(std::chrono::minutes(10), std::chrono::minutes(10));
            session.setOnMessage([this](const std::vector<std::uint8_t>&, bool) {
                received.fetch_add(1, std::memory_order_relaxed);
            });
        });
        server.start();
    }

    ~CountingServer() { server.stop(); }

    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    int port() const { return server.getPort(); }
    std::int64_t messages() const { return received.load(); }

    // A flood under way.
    std::unique_ptr<Flood> startFlood() {
        auto flood = std::make_unique<Flood>(port());
        const std::int64_t before = messages();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (messages() - before < 100000 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return flood;
    }

private:
    std::atomic<std::int64_t> received{0};
    websocket::WebSocketServer server{"127.0.0.1", 0};
};

void BM_PingBesideFlood(benchmark::State& state) {
    CountingServer server;
    bench::LoopbackWebSocketClient probe(server.port());
    std::unique_ptr<Flood> flood;
    if (state.range(0) == 1) {
        flood = server.startFlood();
    }

    const std::vector<std::uint8_t> ping = websocket::encodeFrame({'p'}, true, websocket::WebSocketOpcode::Ping, true);
    std::vector<double> latencies;
    const std::int64_t receivedBefore = server.messages();
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto sent = Clock::now();
        probe.send(ping);
        // The Pong: the only frame other than the heartbeat's Pings that the probe receives.
        probe.receiveMessage();
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto floodMessages = static_cast<double>(server.messages() - receivedBefore);
    flood.reset();

    state.counters["p50_us"] = bench::percentile(latencies, 0.5);
    state.counters["p99_us"] = bench::percentile(latencies, 0.99);
    state.counters["max_us"] = bench::percentile(latencies, 1.0);
    state.counters["flood_msgs_per_s"] = floodMessages / seconds;
}
BENCHMARK(BM_PingBesideFlood)->Arg(0)->Arg(1)->Iterations(300)->UseRealTime();

void BM_FloodAlone(benchmark::State& state) {
    CountingServer server;
    const std::unique_ptr<Flood> flood = server.startFlood();
    const std::int64_t receivedBefore = server.messages();
    const auto start = Clock::now();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["flood_msgs_per_s"] = static_cast<double>(server.messages() - receivedBefore) / seconds;
}
BENCHMARK(BM_FloodAlone)->Iterations(5)->UseRealTime();

} // namespace
