#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/WebSocketAudioEngine.h"
#include "tessaron/net/AudioPayload.h"

#include "support/BatchStatistics.h"
#include "support/InitializedSdk.h"
#include "support/LoopbackWebSocketClient.h"
#include "support/NodeProcess.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The WebSocket engine's round trip over loopback against a Node.js echo server (the npm package
// ws copying each message's bytes), side by side in one run: the same client alternates batches
// between the two, so both see the same machine load.
//
//   BM_RoundTrip     one message in flight: messages/s, p50 and p99 of the round trips in µs
//   BM_Pipelined     eight messages in flight: messages/s
//
// Messages/s is that of the median batch of 128 messages, which a busy machine moves less than the
// fastest or the mean. "vs_node" is the engine's messages/s over the echo server's. Blocks are
// mono 32-bit floats of
// 160, 480 and 4800 samples (10 ms at 16 kHz, 48 kHz, and 100 ms at 48 kHz); the engine runs them
// through a passthrough graph. Without Node.js and the ws package (scripts/test installs it in
// tests/net/clients) the benchmarks are skipped.
namespace {

using namespace tessaron;
using Clock = std::chrono::steady_clock;

constexpr int batchMessages = 128;
constexpr int pipelineDepth = 8;

// The two servers, started once per process.
struct EchoServers {
    std::unique_ptr<WebSocketAudioEngine> engine;
    int enginePort = 0;
    std::unique_ptr<test::NodeProcess> node;
    int nodePort = 0;
    std::string nodeMissing;
};

EchoServers& servers() {
    static EchoServers running = [] {
        bench::initializeSdk();
        EchoServers started;
        started.engine = std::make_unique<WebSocketAudioEngine>(
            "benchEngine", TSAnyMap{{"port", TSAny(0)},
                                    {"graph", TSAny(TSAnyMap(R"({"maxNumberOfFrames": 4800, "connections":
                                        [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"))}});
        if (started.engine->callAction("start", {}).isError()) {
            throw std::runtime_error("the engine did not start");
        }
        started.enginePort = static_cast<int>(TSAny::convert<unsigned int>(started.engine->getValue("port").value()));
        const std::optional<test::NodeEnvironment> node = test::findNode(&started.nodeMissing);
        if (node) {
            started.node = std::make_unique<test::NodeProcess>(*node, "ws-echo-server.js", std::vector<std::string>{});
            const std::optional<std::string> line = started.node->readLine();
            if (!line) {
                throw std::runtime_error("the echo server did not start");
            }
            started.nodePort = nlohmann::json::parse(*line)["port"].get<int>();
        }
        return started;
    }();
    return running;
}

std::vector<std::uint8_t> blockFrame(std::size_t samples) {
    std::vector<float> block(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        block[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
    }
    return bench::clientBinaryFrame(floatsToBytes(block));
}

struct Latencies {
    std::vector<double> microseconds;
    std::vector<double> batchRates;

    double messagesPerSecond() const { return bench::median(batchRates); }
    double percentile(double fraction) { return bench::percentile(microseconds, fraction); }
};

void roundTrips(bench::LoopbackWebSocketClient& client, const std::vector<std::uint8_t>& frame, std::size_t replyBytes,
                Latencies& latencies) {
    const auto batchStart = Clock::now();
    for (int i = 0; i < batchMessages; ++i) {
        const auto start = Clock::now();
        client.send(frame);
        if (client.receiveMessage() != replyBytes) {
            throw std::runtime_error("a reply of the wrong size");
        }
        latencies.microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    latencies.batchRates.push_back(batchMessages / std::chrono::duration<double>(Clock::now() - batchStart).count());
}

// Seconds for one batch of batchMessages with pipelineDepth of them in flight.
double pipelined(bench::LoopbackWebSocketClient& client, const std::vector<std::uint8_t>& frame,
                 std::size_t replyBytes) {
    const auto start = Clock::now();
    int sent = 0;
    for (; sent < pipelineDepth; ++sent) {
        client.send(frame);
    }
    for (int received = 0; received < batchMessages; ++received) {
        if (client.receiveMessage() != replyBytes) {
            throw std::runtime_error("a reply of the wrong size");
        }
        if (sent < batchMessages) {
            client.send(frame);
            ++sent;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One benchmark's block and a client of each server; skips the benchmark without Node.js.
struct SideBySide {
    explicit SideBySide(benchmark::State& state) : samples(static_cast<std::size_t>(state.range(0))) {
        if (!servers().node) {
            state.SkipWithError(("Node.js with the ws package is needed: " + servers().nodeMissing).c_str());
            return;
        }
        frame = blockFrame(samples);
        engine = std::make_unique<bench::LoopbackWebSocketClient>(servers().enginePort);
        node = std::make_unique<bench::LoopbackWebSocketClient>(servers().nodePort);
    }

    bool skipped() const { return !node; }
    std::size_t replyBytes() const { return samples * sizeof(float); }

    std::size_t samples;
    std::vector<std::uint8_t> frame;
    std::unique_ptr<bench::LoopbackWebSocketClient> engine;
    std::unique_ptr<bench::LoopbackWebSocketClient> node;
};

void BM_RoundTrip(benchmark::State& state) {
    SideBySide peers(state);
    if (peers.skipped()) {
        return;
    }
    Latencies engine;
    Latencies node;
    for (auto _ : state) {
        roundTrips(*peers.engine, peers.frame, peers.replyBytes(), engine);
        roundTrips(*peers.node, peers.frame, peers.replyBytes(), node);
    }
    const double engineRate = engine.messagesPerSecond();
    const double nodeRate = node.messagesPerSecond();
    state.counters["msgs_per_s"] = engineRate;
    state.counters["p50_us"] = engine.percentile(0.5);
    state.counters["p99_us"] = engine.percentile(0.99);
    state.counters["node_msgs_per_s"] = nodeRate;
    state.counters["node_p50_us"] = node.percentile(0.5);
    state.counters["node_p99_us"] = node.percentile(0.99);
    state.counters["vs_node"] = engineRate / nodeRate;
}
BENCHMARK(BM_RoundTrip)->Arg(160)->Arg(480)->Arg(4800)->UseRealTime();

void BM_Pipelined(benchmark::State& state) {
    SideBySide peers(state);
    if (peers.skipped()) {
        return;
    }
    std::vector<double> engineRates;
    std::vector<double> nodeRates;
    for (auto _ : state) {
        engineRates.push_back(batchMessages / pipelined(*peers.engine, peers.frame, peers.replyBytes()));
        nodeRates.push_back(batchMessages / pipelined(*peers.node, peers.frame, peers.replyBytes()));
    }
    const double engineRate = bench::median(engineRates);
    const double nodeRate = bench::median(nodeRates);
    state.counters["msgs_per_s"] = engineRate;
    state.counters["node_msgs_per_s"] = nodeRate;
    state.counters["vs_node"] = engineRate / nodeRate;
}
BENCHMARK(BM_Pipelined)->Arg(160)->Arg(480)->Arg(4800)->UseRealTime();

} // namespace
