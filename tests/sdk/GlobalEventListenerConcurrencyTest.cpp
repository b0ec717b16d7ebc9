#include "tessaron/sdk/GlobalEventListener.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

// A stored object that emits on demand, on any thread.
class StoredEmitter : public TessaronObject {
public:
    explicit StoredEmitter(const std::string& id) : TessaronObject("emitter") {
        setObjectID(id);
        TessaronObjectStore::getInstance().addObject(this);
    }
    void emit() { emitEvent("tick", TSAny()); }
};

// The URIs a global listener reported, from any thread.
class HeardURIs {
public:
    GlobalEventListener::Callback callback() {
        return [this](const std::string& objectURI, const std::string&, const TSAny&) {
            std::lock_guard<std::mutex> lock(mutex);
            uris.push_back(objectURI);
        };
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return uris;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> uris;
};

// A listener added before the objects exist sees each object's URI as it is at the event, not as
// it was when the object entered the store.
TEST(GlobalEventListenerTest, ReportsTheURIAnObjectHasAtEachEvent) {
    HeardURIs heard;
    GlobalEventListener listener(heard.callback());
    StoredEmitter counter("counter");
    StoredEmitter graph("g");
    StoredEmitter model("m");
    counter.emit();
    counter.setParentObject(&graph);
    graph.setParentObject(&model);
    model.setParentObject(&TessaronSDK::getInstance());
    counter.emit();
    ASSERT_TRUE(graph.setValue("objectID", TSAny("h")).isSuccess());
    counter.emit();
    EXPECT_EQ(heard.all(), (std::vector<std::string>{"counter", "tessaron.m.g.counter", "tessaron.m.h.counter"}));
}

// The facade's global listener passes the same URI on.
TEST(GlobalEventListenerTest, TheFacadesGlobalListenerReportsTheCurrentURI) {
    std::mutex mutex;
    std::vector<std::string> uris;
    const Result<unsigned int> added = Tessaron::addEventListener("*", "*", [&](const Event& event) {
        std::lock_guard<std::mutex> lock(mutex);
        uris.push_back(event.objectURI);
    });
    ASSERT_TRUE(added.isSuccess());
    {
        StoredEmitter counter("counter");
        StoredEmitter graph("g");
        counter.setParentObject(&graph);
        graph.setParentObject(&TessaronSDK::getInstance());
        counter.emit();
    }
    ASSERT_TRUE(Tessaron::removeEventListener("*", added.value()).isSuccess());
    EXPECT_EQ(uris, std::vector<std::string>{"tessaron.g.counter"});
}

// An audio-like thread emits without pause while a control thread renames and moves the object's
// ancestors: every URI reported is one the object really had, and the texts replaced meanwhile
// are freed only once no emission can read them (ThreadSanitizer and AddressSanitizer see any
// other outcome).
TEST(GlobalEventListenerTest, RenamesAndMovesRacingEmissionsReportOnlyRealURIs) {
    const std::set<std::string> real = {"a.node", "a2.node", "b.node"};
    std::atomic<int> heard{0};
    std::atomic<int> unreal{0};
    std::string last; // written by the emitting thread only, read after it ends
    GlobalEventListener listener([&](const std::string& objectURI, const std::string&, const TSAny&) {
        heard.fetch_add(1);
        if (real.count(objectURI) == 0) {
            unreal.fetch_add(1);
        }
        last = objectURI;
    });
    StoredEmitter node("node");
    StoredEmitter first("a");
    StoredEmitter second("b");
    node.setParentObject(&first);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            node.emit();
        }
    });
    while (heard.load() == 0) {
        std::this_thread::yield();
    }
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(first.setValue("objectID", TSAny(round % 2 == 0 ? "a2" : "a")).isSuccess());
        node.setParentObject(round % 3 == 0 ? &second : &first);
    }
    done.store(true);
    audio.join();
    node.emit();

    EXPECT_EQ(unreal.load(), 0);
    EXPECT_EQ(last, node.getURI());
}

} // namespace
} // namespace tessaron
