#include "tessaron/core/TSAny.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"

#include "support/OverlappingEmissions.h"
#include "support/RelativeTiming.h"
#include "support/ResidentMemory.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using tessaron::TessaronObject;
using tessaron::TessaronObjectStore;

// A root "tessaron" with `count` - 1 children node1, node2, ... in the store. Lookups take
// constant time on average, so the figures should hardly move from 10 to 10,000 objects.
class StoreContents {
public:
    explicit StoreContents(long count) : root(std::make_unique<TessaronObject>("tessaron")) {
        auto& store = TessaronObjectStore::getInstance();
        root->setObjectID("tessaron");
        store.addObject(root.get());
        for (long i = 1; i < count; ++i) {
            auto child = std::make_unique<TessaronObject>("node");
            child->setObjectID("node" + std::to_string(i));
            child->setParentObject(root.get());
            store.addObject(child.get());
            uris.push_back(child->getURI());
            ids.push_back(child->getObjectID());
            children.push_back(std::move(child));
        }
    }

    std::vector<std::string> uris;
    std::vector<std::string> ids;

private:
    // Children go first: each object leaves the store when destroyed.
    std::unique_ptr<TessaronObject> root;
    std::vector<std::unique_ptr<TessaronObject>> children;
};

using Lookup = std::optional<TessaronObject*> (TessaronObjectStore::*)(const std::string&) const;

// Every stored key in turn, so the hit's place in the store averages out.
void lookupHit(benchmark::State& state, std::vector<std::string> StoreContents::*keys, Lookup lookup) {
    StoreContents contents(state.range(0));
    const std::vector<std::string>& stored = contents.*keys;
    auto& store = TessaronObjectStore::getInstance();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize((store.*lookup)(stored[next]));
        next = (next + 1) % stored.size();
    }
}

// A URI that misses is looked up twice: as URI, then as ID.
void lookupMiss(benchmark::State& state, std::string missing, Lookup lookup) {
    StoreContents contents(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    for (auto _ : state) {
        benchmark::DoNotOptimize((store.*lookup)(missing));
    }
}

BENCHMARK_CAPTURE(lookupHit, byURI, &StoreContents::uris, &TessaronObjectStore::findObjectByURI)
    ->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(lookupMiss, byURI, "tessaron.missing", &TessaronObjectStore::findObjectByURI)
    ->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(lookupHit, byID, &StoreContents::ids, &TessaronObjectStore::findObjectByID)
    ->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(lookupMiss, byID, "missing", &TessaronObjectStore::findObjectByID)->Arg(10)->Arg(1000)->Arg(10000);

// A URI from a client costs in proportion to its length whatever its shape: a text of dots
// (every suffix could end in an ID) against one of letters of the same length, both missing.
// "vsLetters" is the ratio of the two in the same run; it stays near 1 when lookups are linear.
void lookupManyDots(benchmark::State& state) {
    StoreContents contents(1000);
    auto& store = TessaronObjectStore::getInstance();
    const auto length = static_cast<std::size_t>(state.range(0));
    const std::string dots(length, '.');
    const std::string letters(length, 'a');
    const double dotsSeconds = tessaron::bench::timeBenchmarkLoop(
        state, [&] { benchmark::DoNotOptimize(store.findObjectByURI(dots)); });
    const double lettersSeconds = tessaron::bench::secondsForIterations(
        state.iterations(), [&] { benchmark::DoNotOptimize(store.findObjectByURI(letters)); });
    state.counters["vsLetters"] = dotsSeconds / lettersSeconds;
}
BENCHMARK(lookupManyDots)->Arg(1 << 12)->Arg(1 << 15)->Unit(benchmark::kMicrosecond);

// Hosts reuse graph configurations, so node IDs repeat across engines: every engine's node "gain"
// is a candidate for a URI ending in ".gain", checked up its parent chain. The figure grows with
// the engines that share the ID.
void lookupSharedID(benchmark::State& state) {
    auto root = std::make_unique<TessaronObject>("tessaron");
    root->setObjectID("tessaron");
    auto& store = TessaronObjectStore::getInstance();
    store.addObject(root.get());
    std::vector<std::unique_ptr<TessaronObject>> objects;
    const auto add = [&](const std::string& type, const std::string& id, TessaronObject* parent) {
        objects.push_back(std::make_unique<TessaronObject>(type));
        objects.back()->setObjectID(id);
        objects.back()->setParentObject(parent);
        store.addObject(objects.back().get());
        return objects.back().get();
    };
    for (long i = 1; i <= state.range(0); ++i) {
        TessaronObject* graph = add("graph", "main", add("engine", "engine" + std::to_string(i), root.get()));
        add("node", "gain", graph);
    }
    const std::string uri = "tessaron.engine" + std::to_string(state.range(0) / 2) + ".main.gain";
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByURI(uri));
    }
    // Children go first: each object leaves the store when destroyed.
    while (!objects.empty()) {
        objects.pop_back();
    }
}
BENCHMARK(lookupSharedID)->Arg(10)->Arg(2000);

// Every graph has an "inputNode": 20,000 graphs under the root, each with one. A URI naming one of
// them against URIs naming none, also ending in "inputNode" (a client may send them at will); a
// miss should cost what a hit costs.
void lookupAmongSharedLastID(benchmark::State& state, std::string uri) {
    auto& store = TessaronObjectStore::getInstance();
    auto root = std::make_unique<TessaronObject>("tessaron");
    root->setObjectID("tessaron");
    store.addObject(root.get());
    std::vector<std::unique_ptr<TessaronObject>> objects;
    for (int i = 0; i < 20000; ++i) {
        objects.push_back(std::make_unique<TessaronObject>("graph"));
        TessaronObject* graph = objects.back().get();
        graph->setObjectID("graph" + std::to_string(i));
        graph->setParentObject(root.get());
        store.addObject(graph);
        objects.push_back(std::make_unique<TessaronObject>("node"));
        objects.back()->setObjectID("inputNode");
        objects.back()->setParentObject(graph);
        store.addObject(objects.back().get());
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByURI(uri));
    }
    // Children go first: each object leaves the store when destroyed.
    while (!objects.empty()) {
        objects.pop_back();
    }
}
BENCHMARK_CAPTURE(lookupAmongSharedLastID, hit, "tessaron.graph10000.inputNode")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookupAmongSharedLastID, missingGraph, "tessaron.graph20000.inputNode")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(lookupAmongSharedLastID, missingRoot, "x.y.inputNode")->Unit(benchmark::kMicrosecond);

// 80,000 stored children destroyed first made first, under one parent (the argument) or under
// parents of 100 each: each should cost the same.
void destroyChildren(benchmark::State& state) {
    constexpr int childCount = 80000;
    const auto childrenPerParent = static_cast<int>(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    auto root = std::make_unique<TessaronObject>("tessaron");
    root->setObjectID("tessaron");
    store.addObject(root.get());
    for (auto _ : state) {
        std::vector<std::unique_ptr<TessaronObject>> parents;
        std::vector<std::unique_ptr<TessaronObject>> children;
        for (int i = 0; i < childCount; ++i) {
            if (i % childrenPerParent == 0) {
                parents.push_back(std::make_unique<TessaronObject>("graph"));
                parents.back()->setObjectID("graph" + std::to_string(parents.size()));
                parents.back()->setParentObject(root.get());
                store.addObject(parents.back().get());
            }
            children.push_back(std::make_unique<TessaronObject>("node"));
            children.back()->setObjectID("node" + std::to_string(i));
            children.back()->setParentObject(parents.back().get());
            store.addObject(children.back().get());
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto& child : children) {
            child.reset();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(destroyChildren)->Arg(80000)->Arg(100)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000,000 renames while the object's emissions overlap without end (two threads emitting it, a
// new emission beginning after every 1,000 renames before the one in flight ends): the heap and
// the resident memory they leave behind, in MB.
void renamesDuringOverlappingEmissions(benchmark::State& state) {
    class Emitting : public TessaronObject {
    public:
        Emitting() : TessaronObject("node") {}
        void emit() { emitEvent("tick", tessaron::TSAny()); }
    };
    for (auto _ : state) {
        Emitting object;
        const auto heapBefore = static_cast<double>(mallinfo2().uordblks);
        const auto residentBefore = static_cast<double>(tessaron::test::residentBytes());
        {
            tessaron::test::OverlappingEmissions emissions(object, [&object] { object.emit(); });
            for (int handOver = 0; handOver < 1000; ++handOver) {
                for (int i = 0; i < 1000; ++i) {
                    object.setObjectID("renamed-object-" + std::to_string(handOver * 1000 + i));
                }
                emissions.handOver();
            }
            state.counters["heapMB"] = (static_cast<double>(mallinfo2().uordblks) - heapBefore) / 1e6;
            state.counters["residentMB"] =
                (static_cast<double>(tessaron::test::residentBytes()) - residentBefore) / (1024.0 * 1024.0);
        }
    }
}
BENCHMARK(renamesDuringOverlappingEmissions)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
