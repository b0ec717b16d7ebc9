#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/BatchStatistics.h"
#include "support/InitializedSdk.h"
#include "support/NodeProcess.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

// The control server answering JSON-RPC "getValue" against a Node.js echo server (the npm package
// ws sending each command text back), both driven by the same Node.js ws client
// (tests/net/clients/rpc-pipeline.js) over loopback. Batches alternate between the two servers so
// that both see the same machine load.
//
//   BM_GetValue/1    one command in flight
//   BM_GetValue/8    eight commands in flight
//
// msgs_per_s is the median batch's; p50_us and p99_us are over every round trip; server_cpu_us is
// the server process's CPU time per message (for the control server, this whole process: the
// client and the echo server are other processes). "vs_node" is the control server's msgs_per_s
// over the echo server's. Without Node.js and the ws package the benchmark is skipped.
namespace {

using namespace tessaron;

constexpr int batchMessages = 512;

double processCpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct Peers {
    std::unique_ptr<TessaronWebSocketServer> control;
    std::unique_ptr<test::NodeProcess> echo;
    std::unique_ptr<test::NodeProcess> client;
    std::string nodeMissing;

    nlohmann::json readJson(test::NodeProcess& process, const char* what) {
        const std::optional<std::string> line = process.readLine();
        if (!line) {
            throw std::runtime_error(std::string("no answer from the ") + what);
        }
        return nlohmann::json::parse(*line);
    }

    double echoCpuMicroseconds() {
        echo->writeLine("{}");
        return readJson(*echo, "echo server")["cpuUs"].get<double>();
    }
};

Peers& peers() {
    static Peers running = [] {
        bench::initializeSdk();
        Peers started;
        const std::optional<test::NodeEnvironment> node = test::findNode(&started.nodeMissing);
        if (!node) {
            return started;
        }
        started.control = std::make_unique<TessaronWebSocketServer>(0, std::unordered_set<std::string>{});
        started.control->start();
        started.echo = std::make_unique<test::NodeProcess>(*node, "ws-echo-server.js", std::vector<std::string>{});
        const int echoPort = started.readJson(*started.echo, "echo server")["port"].get<int>();
        const auto url = [](int port) { return "ws://127.0.0.1:" + std::to_string(port) + "/"; };
        started.client = std::make_unique<test::NodeProcess>(
            *node, "rpc-pipeline.js", std::vector<std::string>{url(started.control->getPort()), url(echoPort)});
        started.readJson(*started.client, "client");
        return started;
    }();
    return running;
}

struct Side {
    std::vector<double> batchRates;
    std::vector<double> latencies;
    double cpuMicroseconds = 0.0;
    double messages = 0.0;
};

// One batch on the target (0 the control server, 1 the echo server).
void runBatch(Peers& running, int target, long inFlight, Side& side) {
    const bool isControl = target == 0;
    const double cpuBefore = isControl ? processCpuMicroseconds() : running.echoCpuMicroseconds();
    const nlohmann::json request{{"target", target}, {"inFlight", inFlight}, {"messages", batchMessages}};
    running.client->writeLine(request.dump());
    const nlohmann::json result = running.readJson(*running.client, "client");
    side.cpuMicroseconds += (isControl ? processCpuMicroseconds() : running.echoCpuMicroseconds()) - cpuBefore;
    if (result["wrong"].get<int>() != 0) {
        throw std::runtime_error("replies that answer no command in flight");
    }
    side.batchRates.push_back(batchMessages / result["seconds"].get<double>());
    for (const auto& latency : result["latenciesUs"]) {
        side.latencies.push_back(latency.get<double>());
    }
    side.messages += batchMessages;
}

void report(benchmark::State& state, const std::string& prefix, Side& side) {
    state.counters[prefix + "msgs_per_s"] = bench::median(side.batchRates);
    state.counters[prefix + "p50_us"] = bench::percentile(side.latencies, 0.5);
    state.counters[prefix + "p99_us"] = bench::percentile(side.latencies, 0.99);
    state.counters[prefix + "server_cpu_us"] = side.cpuMicroseconds / side.messages;
}

void BM_GetValue(benchmark::State& state) {
    Peers& running = peers();
    if (!running.client) {
        state.SkipWithError(("Node.js with the ws package is needed: " + running.nodeMissing).c_str());
        return;
    }
    Side control;
    Side echo;
    for (auto _ : state) {
        runBatch(running, 0, state.range(0), control);
        runBatch(running, 1, state.range(0), echo);
    }
    report(state, "", control);
    report(state, "node_", echo);
    state.counters["vs_node"] = state.counters["msgs_per_s"] / state.counters["node_msgs_per_s"];
}
BENCHMARK(BM_GetValue)->Arg(1)->Arg(8)->UseRealTime();

} // namespace
