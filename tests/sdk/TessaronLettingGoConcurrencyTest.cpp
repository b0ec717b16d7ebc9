#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/ChildProcess.h"
#include "support/HostBlock.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RawTcpClient.h"
#include "support/RemovalCounter.h"
#include "support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

// Letting go of an object never waits for a facade call still inside it: an engine destroyed or a
// node removed while another engine's listener is inside it leaves the store at once and is freed
// once that call has ended, and meanwhile neither other facade calls nor the library's hand-off
// thread wait for it.
//
// The held call: a listener of engine "host"'s timer calls "increment" on a counter of the object
// let go, and a listener of that counter's "valueChanged" keeps the call inside for holdTime. It
// runs without the control mutex, as a listener's call does whenever another thread holds it: a
// control thread holds it (inside a facade call on engine "gate", whose listener waits) until the
// held call has begun.
// (A namespace of its own: unity builds compile this file with others that have helpers alike.)
namespace tessaron::lettinggo {
namespace {

[[maybe_unused]] const auto* const tessaronLettingGoConcurrencyTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto holdTime = 6s;
// Far more than an uncontended call takes under a sanitizer, far less than holdTime.
constexpr auto freeCallBound = 2s;

// in -> timer(1 ms, so it ticks every block), and a counter whose calls a listener can hold
const char* const heldGraph = R"({"objectID": "main",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "held", "type": "Tessaron.Counter"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";

bool createEngine(const char* type, const std::string& id, TSAnyMap configuration = {}) {
    configuration.set("graph", TSAny(TSAnyMap(heldGraph)));
    const Result<std::string> created =
        Tessaron::createEngine({{"type", TSAny(type)}, {"objectID", TSAny(id)}, {"configuration", TSAny(configuration)}});
    EXPECT_TRUE(created.isSuccess()) << id << ": " << (created.isError() ? created.error().message : "");
    return created.isSuccess();
}

TessaronObject* stored(const std::string& id) {
    const auto found = TessaronObjectStore::getInstance().findObjectByID(id);
    return found ? *found : nullptr;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A Manual engine's blocks, one after another on a thread of their own, until the engine is gone
// or this goes.
class Processing {
public:
    explicit Processing(std::string engineID)
        : thread([this, engineID = std::move(engineID)] {
              test::HostBlock input(test::HostLayout::Mono, 1, 256);
              test::HostBlock output(test::HostLayout::Mono, 1, 256);
              input.fill(0.25f);
              while (!stop.load() &&
                     Tessaron::callAction(engineID, "process", test::blockParameters(&input, &output)).isSuccess()) {
              }
          }) {}
    ~Processing() {
        stop = true;
        thread.join();
    }

    Processing(const Processing&) = delete;
    Processing& operator=(const Processing&) = delete;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Holds a call inside `heldCounterURI` for holdTime, made by engine "host"'s listener without the
// control mutex, as the file's comment says. onBegun runs inside the call as it begins to hold,
// onEnding as it stops holding.
class HeldCall {
public:
    HeldCall(std::string heldCounterURI, std::function<void()> onEnding)
        : heldCounterURI(std::move(heldCounterURI)), onEnding(std::move(onEnding)) {
        EXPECT_TRUE(createEngine("Manual", "host"));
        EXPECT_TRUE(createEngine("Offline", "gate"));
        const Result<unsigned int> holding =
            Tessaron::addEventListener(this->heldCounterURI, "valueChanged", [this](const Event&) {
                if (begun.exchange(true)) {
                    return;
                }
                std::this_thread::sleep_for(holdTime);
                this->onEnding();
                ended = true;
            });
        EXPECT_TRUE(holding.isSuccess());
        // Holds the control mutex (its call's listener runs under it) until the held call has begun.
        const Result<unsigned int> gating =
            Tessaron::addEventListener("tessaron.gate.main.held", "valueChanged", [this](const Event&) {
                gateClosed = true;
                EXPECT_TRUE(test::waitUntil([this] { return begun.load(); }));
            });
        EXPECT_TRUE(gating.isSuccess());
        const Result<unsigned int> calling = Tessaron::addEventListener("tessaron.host.main.timer", "tick", [this](const Event&) {
            if (gateClosed.load() && !called.exchange(true)) {
                EXPECT_TRUE(Tessaron::callAction(this->heldCounterURI, "increment", {}).isSuccess());
            }
        });
        EXPECT_TRUE(calling.isSuccess());
        gate = std::thread([] { EXPECT_TRUE(Tessaron::callAction("tessaron.gate.main.held", "increment", {}).isSuccess()); });
        host = std::make_unique<Processing>("host");
    }

    ~HeldCall() {
        EXPECT_TRUE(test::waitUntil([this] { return ended.load(); }, 2 * holdTime));
        host.reset();
        gate.join();
        for (const char* engine : {"host", "gate"}) {
            EXPECT_TRUE(Tessaron::destroyEngine(engine).isSuccess());
        }
    }

    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;

    const std::string heldCounterURI;
    const std::function<void()> onEnding;
    std::atomic<bool> gateClosed{false};
    std::atomic<bool> called{false};
    std::atomic<bool> begun{false};
    std::atomic<bool> ended{false};
    std::thread gate;
    std::unique_ptr<Processing> host;
};

TEST(TessaronLettingGo, AnEngineDestroyedFromItsOwnBlockWhileACallIsInsideItHoldsUpNoOtherFacadeCall) {
    test::RemovalCounter removals;
    ASSERT_TRUE(createEngine("Manual", "doomed"));
    const TessaronObject* doomed = stored("doomed");
    std::atomic<int> removalsAtTheCallsEnd{-1};
    HeldCall held("tessaron.doomed.main.held", [&] { removalsAtTheCallsEnd = removals.count(doomed); });
    std::atomic<bool> destroyed{false};
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.doomed.main.timer", "tick", [&](const Event&) {
                    if (held.begun.load() && !destroyed.load()) {
                        EXPECT_TRUE(Tessaron::destroyEngine("doomed").isSuccess());
                        destroyed = true;
                    }
                }).isSuccess());
    {
        const Processing blocks("doomed");
        ASSERT_TRUE(test::waitUntil([&] { return destroyed.load(); }));
        // Time for the deletion, handed off by the block, to begin.
        std::this_thread::sleep_for(300ms);
        const auto start = Clock::now();
        EXPECT_TRUE(Tessaron::getValue("tessaron", "isInitialized").isSuccess());
        const double unrelatedCall = secondsSince(start);
        std::fprintf(stderr, "an unrelated call took %.3f s while a call was held inside the destroyed engine\n",
                     unrelatedCall);
        EXPECT_LT(unrelatedCall, std::chrono::duration<double>(freeCallBound).count());
        EXPECT_FALSE(held.ended.load()) << "the premise: the call was still inside";
    }
    // Freed by the last holder, once the call has left: not before.
    EXPECT_TRUE(test::waitUntil([&] { return removals.count(doomed) == 2; }, 2 * holdTime)) << "never deleted";
    EXPECT_EQ(removalsAtTheCallsEnd.load(), 1);
}

// Counts the nodes of an ID out of the store and not yet destroyed: the store tells of a node's
// removal when it leaves and again when it is destroyed.
class RetiredNodes : public TessaronObjectStoreDelegate {
public:
    RetiredNodes() { TessaronObjectStore::getInstance().addDelegate(this); }
    ~RetiredNodes() override { TessaronObjectStore::getInstance().removeDelegate(this); }

    RetiredNodes(const RetiredNodes&) = delete;
    RetiredNodes& operator=(const RetiredNodes&) = delete;

    void onObjectAdded(TessaronObject*) override {}
    void onObjectRemoved(TessaronObject* object) override {
        const std::string id = object->getObjectID();
        const std::lock_guard<std::mutex> lock(mutex);
        std::set<const TessaronObject*>& ofID = waiting[id];
        if (!ofID.insert(object).second) {
            ofID.erase(object);
        }
        most[id] = std::max(most[id], ofID.size());
    }

    std::size_t waitingNow(const std::string& id) {
        const std::lock_guard<std::mutex> lock(mutex);
        return waiting[id].size();
    }

    std::size_t mostAtOnce(const std::string& id) {
        const std::lock_guard<std::mutex> lock(mutex);
        return most[id];
    }

private:
    std::mutex mutex;
    std::map<std::string, std::set<const TessaronObject*>> waiting;
    std::map<std::string, std::size_t> most;
};

bool acceptsConnections(int port) {
    try {
        test::RawTcpClient probe(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The mixer's listener removes the counter "held" from the Offline engine "relay" (whose graph is
// stopped, so it takes edits) while a call is inside it, then destroys the started WebSocket engine
// "served", then adds and removes a VUMeter in relay at every block.
TEST(TessaronLettingGo, ANodeRemovedWhileACallIsInsideItHoldsUpNoOtherHandOffWork) {
    RetiredNodes retired;
    ASSERT_TRUE(createEngine("Manual", "mixer"));
    ASSERT_TRUE(createEngine("Offline", "relay"));
    ASSERT_TRUE(createEngine("WebSocket", "served", TSAnyMap{{"port", TSAny(0)}}));
    ASSERT_TRUE(Tessaron::callAction("served", "start", {}).isSuccess());
    const int port = static_cast<int>(TSAny::convert<unsigned int>(Tessaron::getValue("served", "port").value()));
    ASSERT_TRUE(acceptsConnections(port));
    const std::size_t heapBefore = test::heapBytesInUse();

    std::atomic<bool> callsEnded{false};
    std::atomic<std::size_t> heldWaitingAtTheCallsEnd{0};
    HeldCall held("tessaron.relay.main.held", [&] {
        heldWaitingAtTheCallsEnd = retired.waitingNow("held");
        callsEnded = true;
    });
    std::atomic<unsigned long> turns{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> failed{false};
    Clock::time_point destroyedAt;
    ASSERT_TRUE(Tessaron::addEventListener("tessaron.mixer.main.timer", "tick", [&](const Event&) {
                    if (!held.begun.load() || callsEnded.load() || failed.load()) {
                        return;
                    }
                    if (!destroyed.load()) {
                        const bool removed =
                            Tessaron::callAction("tessaron.relay.main", "removeNode", {{"id", TSAny("held")}}).isSuccess();
                        failed = !removed || Tessaron::destroyEngine("served").isError();
                        destroyedAt = Clock::now();
                        destroyed = true;
                        return;
                    }
                    const bool added = Tessaron::callAction("tessaron.relay.main", "addNode",
                                                            {{"id", TSAny("meter")}, {"type", TSAny("Tessaron.VUMeter")}})
                                           .isSuccess();
                    failed = !added ||
                             Tessaron::callAction("tessaron.relay.main", "removeNode", {{"id", TSAny("meter")}}).isError();
                    ++turns;
                }).isSuccess());

    double portOpen = -1;
    std::size_t heapMost = heapBefore;
    {
        const Processing blocks("mixer");
        ASSERT_TRUE(test::waitUntil([&] { return destroyed.load(); }));
        // Until the call has left and the port has closed (or long after the call).
        const auto deadline = Clock::now() + 2 * holdTime;
        while ((!callsEnded.load() || portOpen < 0) && Clock::now() < deadline) {
            heapMost = std::max(heapMost, test::heapBytesInUse());
            if (portOpen < 0 && !acceptsConnections(port)) {
                portOpen = secondsSince(destroyedAt);
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    const double heapGrowthMiB = static_cast<double>(heapMost - std::min(heapMost, heapBefore)) / (1 << 20);
    std::fprintf(stderr,
                 "the destroyed engine's port stayed open %.3f s; %lu turns; at most %zu removed meters waited to be "
                 "freed; the heap grew by %.1f MiB\n",
                 portOpen, turns.load(), retired.mostAtOnce("meter"), heapGrowthMiB);
    EXPECT_FALSE(failed.load());
    EXPECT_GE(portOpen, 0.0) << "the port never closed";
    EXPECT_LT(portOpen, std::chrono::duration<double>(freeCallBound).count());
    // A turn's meter is freed soon after its turn (the hand-off thread may lag some hundreds of
    // fast turns); when the frees wait for the held call, every turn's meter waits.
    EXPECT_GT(turns.load(), 100u) << "the premise: the listener went on turning";
    EXPECT_LT(retired.mostAtOnce("meter"), turns.load() / 4);
    // The removed counter itself is freed by the last holder, once the call has left: not before.
    EXPECT_EQ(heldWaitingAtTheCallsEnd.load(), 1u);
    EXPECT_TRUE(test::waitUntil([&] { return retired.waitingNow("held") == 0; })) << "never freed";
    // A sanitizer's allocator tells nothing here (0).
    if (heapBefore != 0) {
        EXPECT_LT(heapGrowthMiB, 64.0);
    }
    for (const char* engine : {"mixer", "relay"}) {
        EXPECT_TRUE(Tessaron::destroyEngine(engine).isSuccess());
    }
}

} // namespace
} // namespace tessaron::lettinggo
