#include "tessaron/core/TSAny.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/TessaronJSONRPC.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

using tessaron::TessaronJSONRPC;
using tessaron::TessaronObject;
using tessaron::TessaronObjectStore;
using tessaron::TessaronSDK;
using tessaron::test::AllocationCounter;

void reportAllocations(benchmark::State& state, const AllocationCounter& counter) {
    state.counters["allocsPerIter"] =
        benchmark::Counter(static_cast<double>(counter.threadCount()) / static_cast<double>(state.iterations()));
}

// An object that emits on demand.
class Emitter : public TessaronObject {
public:
    explicit Emitter(const std::string& id) : TessaronObject("emitter") {
        setObjectID(id);
        setParentObject(&TessaronSDK::getInstance());
        TessaronObjectStore::getInstance().addObject(this);
    }
    using TessaronObject::emitEvent;
};

// The root "tessaron" and `count` - 1 objects node1, node2, ... below it.
class StoreContents {
public:
    explicit StoreContents(long count) {
        for (long i = 1; i < count; ++i) {
            objects.push_back(std::make_unique<Emitter>("node" + std::to_string(i)));
        }
    }

    std::vector<std::unique_ptr<Emitter>> objects;
};

// Command text in, reply text out; every stored node in turn, so the hit's place in the store's
// walk averages out.
void BM_GetValueRoundTrip(benchmark::State& state) {
    StoreContents contents(state.range(0));
    std::vector<std::string> commands;
    for (const auto& object : contents.objects) {
        commands.push_back(R"({"id":1,"jsonrpc":"2.0","method":"getValue","params":{"objectURI":")" +
                           object->getURI() + R"(","key":"objectID"}})");
    }
    TessaronJSONRPC rpc;
    std::size_t next = 0;
    AllocationCounter counter;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rpc.processCommand(commands[next]));
        next = (next + 1) % commands.size();
    }
    reportAllocations(state, counter);
}
BENCHMARK(BM_GetValueRoundTrip)->Arg(10)->Arg(100)->Arg(1000);

// One emission handed over by a JSON-RPC listener on the emitting thread (allocsPerIter counts
// that thread only); the notification texts are built on the processor's thread. Every 64
// emissions, untimed, the processor catches up, so that no event is dropped.
void BM_EventToNotification(benchmark::State& state) {
    Emitter emitter("meter");
    TessaronJSONRPC rpc;
    std::atomic<std::size_t> notifications{0};
    rpc.setEventCallback([&notifications](const std::string&) { notifications.fetch_add(1); });
    const std::string listen =
        R"({"id":1,"method":"addEventListener","params":{"objectURI":"tessaron.meter","eventName":"level"}})";
    rpc.processCommand(listen);
    const tessaron::TSAny data(tessaron::TSAnyMap{{"channel", tessaron::TSAny(1)}, {"peak", tessaron::TSAny(0.5f)}});
    AllocationCounter counter;
    std::size_t allocationsCatchingUp = 0;
    std::size_t emitted = 0;
    for (auto _ : state) {
        emitter.emitEvent("level", data);
        if (++emitted % 64 == 0) {
            state.PauseTiming();
            const std::size_t before = counter.threadCount();
            rpc.processCommand(R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"}})");
            // The catching up is not the emitting thread's cost.
            allocationsCatchingUp += counter.threadCount() - before;
            state.ResumeTiming();
        }
    }
    const std::size_t handingOver = counter.threadCount() - allocationsCatchingUp;
    rpc.processCommand(R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID"}})");
    state.counters["allocsPerIter"] =
        benchmark::Counter(static_cast<double>(handingOver) / static_cast<double>(state.iterations()));
    if (notifications.load() != emitted) {
        state.SkipWithError("an event was dropped");
    }
}
BENCHMARK(BM_EventToNotification);

} // namespace
