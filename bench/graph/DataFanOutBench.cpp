#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/InitializedSdk.h"
#include "support/TimerCounterCommand.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// What a data fan-out costs: one Timer whose "tick" drives N Counters, built by one JSON-RPC
// "createEngine" text and destroyed, against N Timer-Counter pairs (twice the nodes, as many
// connections). Adding and removing a listener costs the same at any list length, so the fan-out
// costs no more than the pairs, and N = 8000 about four times N = 2000. And what delivering costs:
// a block whose Timer ticks to N Counters, and one whose tick a Timeline refuses.
namespace {

using namespace tessaron;
using test::TimerCounterShape;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TimerCounterGraph(benchmark::State& state) {
    bench::initializeSdk();
    const auto shape = static_cast<TimerCounterShape>(state.range(0));
    const std::string command = test::timerCounterCommand("fan", shape, static_cast<unsigned int>(state.range(1)));
    TessaronJSONRPC rpc(TessaronJSONRPC::CommandSource::Network);
    double buildSeconds = 0;
    double destroySeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::string reply = rpc.processCommand(command);
        const double built = secondsSince(start);
        start = std::chrono::steady_clock::now();
        const bool destroyed = Tessaron::destroyEngine("fan").isSuccess();
        const double gone = secondsSince(start);
        if (reply.find(R"("result":"fan")") == std::string::npos || !destroyed) {
            state.SkipWithError("createEngine or destroyEngine failed");
            return;
        }
        state.SetIterationTime(built + gone);
        buildSeconds += built;
        destroySeconds += gone;
    }
    state.counters["build_s"] = benchmark::Counter(buildSeconds, benchmark::Counter::kAvgIterations);
    state.counters["destroy_s"] = benchmark::Counter(destroySeconds, benchmark::Counter::kAvgIterations);
}

// shape: 0 one Timer driving every Counter, 1 a Timer per Counter; Counters in all.
BENCHMARK(BM_TimerCounterGraph)
    ->ArgsProduct({{0, 1}, {2000, 8000}})
    ->ArgNames({"shape", "counters"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A started graph of its own (no engine) whose blocks the benchmark runs: in -> timer (a tick
// every 480-frame block at 48 kHz), plus `nodes` and `dataConnections` (JSON texts).
class TickingGraph {
public:
    TickingGraph(const std::string& timerData, const std::string& nodes, const std::string& dataConnections) {
        graph = TessaronObjectFactory::createGraph(
            TSAnyMap::jsonToMap(R"({"nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 10)" +
                                timerData + "}}, " + nodes +
                                R"(], "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}],
                                   "dataConnections": [)" + dataConnections + "]}"),
            nullptr);
        if (!graph || graph->start().isError()) {
            graph.reset();
        }
    }

    // False when the graph was not made or refused a block.
    bool block() { return graph && graph->processBuffer(&buffer, nullptr); }

private:
    std::vector<float> samples = std::vector<float>(480);
    float* pointers[1] = {samples.data()};
    AudioBuffer<float> buffer{1, 480, false, 48000, pointers};
    std::unique_ptr<AudioGraph> graph;
};

void runBlocks(benchmark::State& state, TickingGraph& graph) {
    if (!graph.block()) {  // negotiates, and delivers once
        state.SkipWithError("the graph did not run");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(graph.block());
    }
}

void BM_TickToCounters(benchmark::State& state) {
    bench::initializeSdk();
    std::string nodes;
    std::string connections;
    for (int i = 0; i < state.range(0); ++i) {
        const std::string id = "c" + std::to_string(i);
        nodes += std::string(i == 0 ? "" : ",") + R"({"id": ")" + id + R"(", "type": "Tessaron.Counter"})";
        connections += std::string(i == 0 ? "" : ",") + R"({"source": "timer/events/tick", "destination": ")" + id +
                       R"(/actions/increment"})";
    }
    TickingGraph graph("", nodes, connections);
    runBlocks(state, graph);
}
BENCHMARK(BM_TickToCounters)->Arg(1)->Arg(64)->ArgName("counters");

// The tick's data does not fit the Timeline's "setPosition": text for its number, or a number
// where its map of parameters belongs. With logging off, as a host that reads no log runs.
void BM_TickRefused(benchmark::State& state) {
    bench::initializeSdk();
    const LogLevel level = Logger::getLogLevel();
    Logger::setLogLevel(LogLevel::None);
    TickingGraph graph(state.range(0) == 0 ? R"(, "eventData": {"position": "abc"})" : R"(, "eventData": 5)",
                       R"({"id": "timeline", "type": "Tessaron.Timeline"})",
                       R"({"source": "timer/events/tick", "destination": "timeline/actions/setPosition"})");
    runBlocks(state, graph);
    Logger::setLogLevel(level);
}
BENCHMARK(BM_TickRefused)->Arg(0)->Arg(1)->ArgName("number");

} // namespace
