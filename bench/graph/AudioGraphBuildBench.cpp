#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/GainGraphCommand.h"
#include "support/HostBlock.h"
#include "support/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What one network command that builds a large graph costs: N Gain nodes (8000, and 1000 to see
// the growth) in one graph of a Manual engine, made by one JSON-RPC "createEngine" text, against
// the same N nodes in 100 engines of N / 100 each. Per shape (no connections, a chain, a chain listed from its end, a fan-in
// through Mixers) and layout, the counters give the seconds of the createEngine commands
// ("create_s": the graphs built, ordered, checked and started), of each engine's first block
// ("block_s": formats negotiated, buffers shared), of destroying the engines ("destroy_s"), and
// how far the process's peak resident memory grew over them ("peak_MiB"). Each case runs in a
// child process of its own (fork), so that its peak is its own.
namespace {

using namespace tessaron;
using test::GainGraphShape;

struct Figures {
    double createSeconds = 0;
    double blockSeconds = 0;
    double destroySeconds = 0;
    double peakGrowthMiB = 0;
    bool ok = false;
};

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Figures measure(GainGraphShape shape, unsigned int engines, unsigned int gains) {
    Figures figures;
    test::TemporaryDirectory directory;
    if (Tessaron::initialize({{"tempDirPath", TSAny(directory.path())}}).isError()) {
        return figures;
    }
    std::vector<std::string> ids;
    std::vector<std::string> commands;
    for (unsigned int e = 0; e < engines; ++e) {
        ids.push_back("e" + std::to_string(e));
        commands.push_back(test::gainGraphCommand(ids.back(), shape, gains / engines));
    }
    TessaronJSONRPC rpc(TessaronJSONRPC::CommandSource::Network);
    bool ok = true;
    const double before = peakMiB();
    auto start = std::chrono::steady_clock::now();
    for (const std::string& command : commands) {
        ok = ok && rpc.processCommand(command).find("\"result\"") != std::string::npos;
    }
    figures.createSeconds = secondsSince(start);
    test::HostBlock input(test::HostLayout::Mono, 1, 256);
    test::HostBlock output(test::HostLayout::Mono, 1, 256);
    input.fill(0.5f);
    start = std::chrono::steady_clock::now();
    for (const std::string& id : ids) {
        const Result<TSAny> processed = Tessaron::callAction(id, "process", test::blockParameters(&input, &output));
        ok = ok && processed.isSuccess() && TSAny::convert<bool>(processed.value());
    }
    figures.blockSeconds = secondsSince(start);
    figures.peakGrowthMiB = peakMiB() - before;
    start = std::chrono::steady_clock::now();
    for (const std::string& id : ids) {
        ok = ok && Tessaron::destroyEngine(id).isSuccess();
    }
    figures.destroySeconds = secondsSince(start);
    figures.ok = ok && Tessaron::deinitialize().isSuccess();
    return figures;
}

// measure() in a child process; not ok when the child did not report.
Figures measureInChild(GainGraphShape shape, unsigned int engines, unsigned int gains) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return Figures{};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const Figures figures = measure(shape, engines, gains);
        const bool written = write(pipeEnds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    Figures figures;
    if (child < 0 || read(pipeEnds[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) {
        figures = Figures{};
    }
    close(pipeEnds[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return figures;
}

void BM_GainGraphs(benchmark::State& state) {
    const auto shape = static_cast<GainGraphShape>(state.range(0));
    const auto engines = static_cast<unsigned int>(state.range(1));
    const auto gains = static_cast<unsigned int>(state.range(2));
    Figures figures;
    for (auto _ : state) {
        figures = measureInChild(shape, engines, gains);
        state.SetIterationTime(figures.createSeconds + figures.blockSeconds);
    }
    if (!figures.ok) {
        state.SkipWithError("a command, a block or the measuring child failed");
        return;
    }
    state.counters["create_s"] = figures.createSeconds;
    state.counters["block_s"] = figures.blockSeconds;
    state.counters["destroy_s"] = figures.destroySeconds;
    state.counters["peak_MiB"] = figures.peakGrowthMiB;
}

// shape: 0 loose, 1 chain, 2 reversed chain, 3 fan-in; engines: 1 (one graph of all the gains)
// or 100; gains: in all.
BENCHMARK(BM_GainGraphs)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 100}, {1000, 8000}})
    ->ArgNames({"shape", "engines", "gains"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
