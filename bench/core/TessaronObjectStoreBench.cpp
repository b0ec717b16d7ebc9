#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"

#include <benchmark/benchmark.h>

#include <memory>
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

// Every stored URI in turn, so the hit's place in the walk averages out.
void findObjectByURIHit(benchmark::State& state) {
    StoreContents contents(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByURI(contents.uris[next]));
        next = (next + 1) % contents.uris.size();
    }
}

// A miss is looked up twice: as URI, then as ID.
void findObjectByURIMiss(benchmark::State& state) {
    StoreContents contents(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    const std::string missing = "tessaron.missing";
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByURI(missing));
    }
}

void findObjectByIDHit(benchmark::State& state) {
    StoreContents contents(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByID(contents.ids[next]));
        next = (next + 1) % contents.ids.size();
    }
}

void findObjectByIDMiss(benchmark::State& state) {
    StoreContents contents(state.range(0));
    auto& store = TessaronObjectStore::getInstance();
    const std::string missing = "missing";
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.findObjectByID(missing));
    }
}

BENCHMARK(findObjectByURIHit)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(findObjectByURIMiss)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(findObjectByIDHit)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(findObjectByIDMiss)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace
