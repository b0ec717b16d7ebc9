#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/InitializedSdk.h"
#include "support/TimerCounterCommand.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

// What a data fan-out costs: one Timer whose "tick" drives N Counters, built by one JSON-RPC
// "createEngine" text and destroyed, against N Timer-Counter pairs (twice the nodes, as many
// connections). Adding and removing a listener costs the same at any list length, so the fan-out
// costs no more than the pairs, and N = 8000 about four times N = 2000.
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

} // namespace
