#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// Plain counters on purpose: calls to one delegate never overlap, so ThreadSanitizer would
// report them if they did.
class CountingDelegate : public TessaronObjectStoreDelegate {
public:
    void onObjectAdded(TessaronObject*) override {
        ++added;
        if (removed.load()) {
            ++callsAfterRemoval;
        }
    }
    void onObjectRemoved(TessaronObject*) override {
        ++removedNotices;
        if (removed.load()) {
            ++callsAfterRemoval;
        }
    }

    long added = 0;
    long removedNotices = 0;
    long callsAfterRemoval = 0;
    std::atomic<bool> removed{false};
};

// Four control threads create, rename, re-parent, look up and destroy objects under one root while
// a fifth reads the store and a delegate listens; the delegate then leaves while objects still
// come and go.
TEST(TessaronObjectStoreConcurrency, ControlThreadsShareTheStore) {
    auto& store = TessaronObjectStore::getInstance();
    TessaronObject root("tessaron");
    root.setObjectID("tessaron");
    store.addObject(&root);

    CountingDelegate delegate;
    store.addDelegate(&delegate);

    constexpr int threadCount = 4;
    constexpr int rounds = 200;
    std::atomic<int> finishedThreads{0};
    std::vector<std::vector<std::string>> generated(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                auto engine = std::make_unique<TessaronObject>("engine");
                engine->setObjectID(store.generateEngineID());
                generated[t].push_back(engine->getObjectID());
                engine->setParentObject(&root);
                store.addObject(engine.get());
                auto graph = std::make_unique<TessaronObject>("graph");
                graph->setObjectID("graph" + std::to_string(t));
                graph->setParentObject(engine.get());
                store.addObject(graph.get());

                const std::string uri = "tessaron." + engine->getObjectID() + ".graph" + std::to_string(t);
                EXPECT_EQ(store.findObjectByURI(uri).value_or(nullptr), graph.get());
                graph->setObjectID("main" + std::to_string(t));
                EXPECT_EQ(store.findObjectByURI(engine->getURI() + ".main" + std::to_string(t)).value_or(nullptr),
                          graph.get());
                graph->setParentObject(&root);
                graph->setParentObject(engine.get());
                graph.reset();
                engine.reset();
                if (t == 0 && round == rounds / 2) {
                    store.removeDelegate(&delegate);
                    delegate.removed = true;
                }
            }
            finishedThreads.fetch_add(1);
        });
    }
    std::thread reader([&] {
        while (finishedThreads.load() < threadCount) {
            for (TessaronObject* child : store.getChildren(&root)) {
                (void)child;
            }
            store.getObjectIDsByType("engine");
            store.findObjectByURI("tessaron.missing");
            store.getAllObjects();
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    reader.join();

    std::set<std::string> unique;
    for (const auto& ids : generated) {
        unique.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(threadCount * rounds));
    EXPECT_EQ(delegate.callsAfterRemoval, 0);
    EXPECT_GT(delegate.added, 0);
    EXPECT_EQ(store.getAllObjects(), std::vector<TessaronObject*>{&root});
}

// engine -> graph -> node: a call into the node, begun before the engine left the store, holds the
// engine's destruction back until it ends; a call begun afterwards finds nothing.
TEST(TessaronObjectStoreConcurrency, WaitingForCallsInsideAnObjectWaitsForACallIntoADescendant) {
    auto& store = TessaronObjectStore::getInstance();
    TessaronObject engine("engine");
    engine.setObjectID("held");
    TessaronObject graph("graph");
    graph.setObjectID("main");
    graph.setParentObject(&engine);
    TessaronObject node("node");
    node.setObjectID("counter");
    node.setParentObject(&graph);
    for (TessaronObject* object : {&engine, &graph, &node}) {
        store.addObject(object);
    }

    std::atomic<bool> callBegun{false};
    std::atomic<bool> releaseCall{false};
    std::thread caller([&] {
        const TessaronObjectStore::Call call = store.beginCall("held.main.counter");
        EXPECT_EQ(call.get(), &node);
        callBegun = true;
        while (!releaseCall.load()) {
            std::this_thread::yield();
        }
    });
    while (!callBegun.load()) {
        std::this_thread::yield();
    }
    store.removeObject(&engine);
    EXPECT_FALSE(store.beginCall("held.main.counter"));

    std::atomic<bool> waitReturned{false};
    std::thread waiter([&] {
        store.waitForCallsInside(&engine);
        waitReturned = true;
    });
    // Never fails by chance: the call is still held, however the threads are scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waitReturned.load());
    releaseCall = true;
    caller.join();
    waiter.join();
    EXPECT_TRUE(waitReturned.load());
}

// engine -> graph -> node, and a lone node: a release runs at once when no call is inside its
// object; with a call into a descendant it is kept, the releasing thread goes on at once, and the
// call's end hands it to another thread.
TEST(TessaronObjectStoreConcurrency, AReleaseWaitsForNoCallAndRunsOnceTheLastCallIntoADescendantEnds) {
    auto& store = TessaronObjectStore::getInstance();
    TessaronObject lone("node");
    lone.setObjectID("lone");
    store.addObject(&lone);
    store.removeObject(&lone);
    bool loneReleased = false;
    store.releaseAfterCalls(&lone, [&] { loneReleased = true; });
    EXPECT_TRUE(loneReleased);

    TessaronObject engine("engine");
    engine.setObjectID("kept");
    TessaronObject graph("graph");
    graph.setObjectID("main");
    graph.setParentObject(&engine);
    TessaronObject node("node");
    node.setObjectID("counter");
    node.setParentObject(&graph);
    for (TessaronObject* object : {&engine, &graph, &node}) {
        store.addObject(object);
    }
    std::atomic<bool> callBegun{false};
    std::atomic<bool> releaseCall{false};
    std::thread caller([&] {
        const TessaronObjectStore::Call call = store.beginCall("kept.main.counter");
        EXPECT_EQ(call.get(), &node);
        callBegun = true;
        while (!releaseCall.load()) {
            std::this_thread::yield();
        }
    });
    while (!callBegun.load()) {
        std::this_thread::yield();
    }
    store.removeObject(&engine);
    std::atomic<bool> released{false};
    std::thread::id releasedOn;
    store.releaseAfterCalls(&engine, [&] {
        releasedOn = std::this_thread::get_id();
        released = true;
    });
    // Never fails by chance: the call is still held, however the threads are scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    const std::thread::id callerID = caller.get_id();
    releaseCall = true;
    caller.join();
    ASSERT_TRUE(test::waitUntil([&] { return released.load(); })) << "never released";
    EXPECT_NE(releasedOn, callerID);
    EXPECT_NE(releasedOn, std::this_thread::get_id());
}

} // namespace
} // namespace tessaron
