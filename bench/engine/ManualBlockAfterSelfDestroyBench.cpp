#include "tessaron/core/LogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/AllocationCounter.h"
#include "support/GraphConfig.h"
#include "support/HostBlock.h"
#include "support/InitializedSdk.h"
#include "support/RemovalCounter.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>

// What a host's blocks cost once a Manual engine has destroyed itself from its own block (a
// listener of its timer calls destroyEngine) and the host, not yet aware, goes on calling
// "process" on its ID. The engine holds 2,000 nodes, deleted on the hand-off thread under the
// control lock. Reports the longest of the blocks after the destroying one while the deletion
// runs, the longest of as many blocks of a live engine (the machine's own hiccups), and per call
// once the engine has gone: allocations, locks taken (mutexes and reader-writer locks, counted on
// the calling thread through the library's calls into libc) and log lines written.
namespace {

thread_local std::size_t locksTaken = 0;

// libc's own function of that name, found past this program's.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// The locks the library takes, counted as it calls libc: mutexes (std::mutex, also recursive and
// tried ones) and reader-writer locks (std::shared_mutex).
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    static const auto lock = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    ++locksTaken;
    return lock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) noexcept {
    static const auto tryLock = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
    ++locksTaken;
    return tryLock(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    static const auto readLock = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
    ++locksTaken;
    return readLock(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    static const auto writeLock = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
    ++locksTaken;
    return writeLock(lock);
}
}

namespace {

using namespace tessaron;
using test::HostBlock;
using test::HostLayout;

constexpr int nodeCount = 2000;
constexpr int countedCalls = 1000;

class CountingLogDestination : public LogDestination {
public:
    void log(LogLevel, const std::string&) override { lines.fetch_add(1); }
    std::atomic<std::size_t> lines{0};
};

// input -> timer (a tick every millisecond), beside 2,000 unconnected gain nodes.
TSAnyMap largeTimedGraph() {
    bench::GraphConfig graph(2, 4800);
    graph.addNode("timer", "Tessaron.Timer", TSAnyMap{{"interval", TSAny(1)}});
    for (int node = 0; node < nodeCount; ++node) {
        graph.addNode("gain" + std::to_string(node), "Tessaron.Gain");
    }
    TSAnyMap configuration = graph.map();
    configuration.set("objectID", TSAny("large"));
    configuration.set("numberOfInputs", TSAny(1u));
    configuration.set("numberOfOutputs", TSAny(0u));
    const TSAnyMap connection{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("timer")}};
    configuration.set("connections", TSAny(TSAnyVector{TSAny(connection)}));
    return configuration;
}

void createManualEngine(const std::string& id, const TSAnyMap& graph) {
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny("Manual")}, {"objectID", TSAny(id)}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}});
    if (created.isError()) {
        throw std::runtime_error(created.error().message);
    }
}

void BM_HostBlocksAfterAManualEngineDestroyedItselfInItsBlock(benchmark::State& state) {
    bench::initializeSdk();
    Logger::setLogLevel(LogLevel::Error);
    const std::string id = "selfDestroying";
    HostBlock input(HostLayout::Mono, 1, 256);
    input.fillRamps(0.0f);
    const TSAnyMap params = test::blockParameters(&input, nullptr);
    const auto timedBlock = [&](double& longest) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Tessaron::callAction(id, "process", params));
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        longest = std::max(longest, took.count());
    };

    double longestMs = 0.0;
    double aliveLongestMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const test::RemovalCounter removals;
        createManualEngine(id, largeTimedGraph());
        const TessaronObject* engine = *TessaronObjectStore::getInstance().findObjectByID(id);
        std::atomic<bool> destroyed{false};
        static_cast<void>(Tessaron::addEventListener("tessaron." + id + ".large.timer", "tick", [&](const Event&) {
            if (!destroyed.exchange(true)) {
                static_cast<void>(Tessaron::destroyEngine(id));
            }
        }));
        state.ResumeTiming();

        int blocksAfter = 0;
        while (!destroyed.load()) {
            benchmark::DoNotOptimize(Tessaron::callAction(id, "process", params));
        }
        while (removals.count(engine) < 2) {
            timedBlock(longestMs);
            ++blocksAfter;
        }
        // As many blocks of a live engine (the timer's listener is gone with the first one).
        state.PauseTiming();
        createManualEngine(id, TSAnyMap(R"({"connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})"));
        for (int block = 0; block < blocksAfter; ++block) {
            timedBlock(aliveLongestMs);
        }
        static_cast<void>(Tessaron::destroyEngine(id));
        state.ResumeTiming();
    }

    // Once the engine has gone: what each further call costs.
    CountingLogDestination log;
    LogDestination* const previous = Logger::getLogDestination();
    Logger::setLogDestination(&log);
    const test::AllocationCounter allocations;
    const std::size_t locksBefore = locksTaken;
    for (int call = 0; call < countedCalls; ++call) {
        benchmark::DoNotOptimize(Tessaron::callAction(id, "process", params));
    }
    const double calls = countedCalls;
    state.counters["allocations_per_call"] = static_cast<double>(allocations.threadCount()) / calls;
    state.counters["locks_per_call"] = static_cast<double>(locksTaken - locksBefore) / calls;
    state.counters["log_lines_per_call"] = static_cast<double>(log.lines.load()) / calls;
    Logger::setLogDestination(previous);
    state.counters["longest_block_after_ms"] = longestMs;
    state.counters["longest_live_block_ms"] = aliveLongestMs;
}

BENCHMARK(BM_HostBlocksAfterAManualEngineDestroyedItselfInItsBlock)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
