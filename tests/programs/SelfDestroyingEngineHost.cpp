// A host that ends as soon as an engine has destroyed itself from its own block, while the library
// still deletes it: a listener of the engine's timer calls Tessaron::destroyEngine. The engine
// holds 2,000 nodes, so its deletion lasts well past the end.
//
//   SelfDestroyingEngineHost <mode> <temporary directory>
//
// Modes:
//   Manual    the host runs blocks through the facade on its main thread, then returns from main.
//   Realtime  the engine runs on the default audio devices (a JACK server, for the tests); the
//             host returns from main.
//   ManualExitInsideControlCall
//             the blocks run on a second thread while the main thread is inside a facade call (a
//             listener of a counter's "increment", holding the control lock, which the deletion
//             waits for); once the block has handed the deletion off, the listener calls exit.
//   ManualExitPastTheWait
//             the host runs blocks on its main thread while a second thread is inside such a
//             facade call, and returns from main; the exit's wait for the deletion is shortened
//             to 0.2 s. The second thread's call returns once the exit has given up, from the
//             static destructor below, which then leaves a deletion that was not dropped 1 s to
//             be counted.
//
// Prints, from a static destructor that runs after the library's own exit work: "removals of the
// engine by static destruction: <n>" (2 once the engine is deleted: the store reports an engine
// when it leaves and when it is deleted). Exits with 1 when the engine never destroyed itself.

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"
#include "tessaron/sdk/Tessaron.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaron;

constexpr int nodeCount = 2000;
const std::string engineID = "doomed";
const std::string counterURI = "tessaron.holder.small.counter";
const char* const counterGraph = R"({"objectID": "small", "nodes": [{"id": "counter", "type": "Tessaron.Counter"}]})";

// ManualExitPastTheWait: the second thread holds the control lock from `holding` until `released`.
std::atomic<bool> holdsPastTheExit{false};
std::atomic<bool> holding{false};
std::atomic<bool> released{false};

// Counts the store's removal notices for the engine. Built before main, so destroyed after
// every static the library builds later (the hand-off thread's among them).
class ExitWitness : public TessaronObjectStoreDelegate {
public:
    ExitWitness() { TessaronObjectStore::getInstance().addDelegate(this); }
    ~ExitWitness() override {
        if (holdsPastTheExit.load()) {
            released.store(true);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (removalCount() < 2 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        const int seen = removalCount();
        std::printf("removals of the engine by static destruction: %d\n", seen);
        std::fflush(stdout);
        TessaronObjectStore::getInstance().removeDelegate(this);
    }

    void watch(const TessaronObject* object) {
        const std::lock_guard<std::mutex> lock(mutex);
        watched = object;
    }
    void onObjectAdded(TessaronObject*) override {}
    void onObjectRemoved(TessaronObject* object) override {
        const std::lock_guard<std::mutex> lock(mutex);
        if (object == watched) {
            ++removals;
        }
    }

private:
    int removalCount() {
        const std::lock_guard<std::mutex> lock(mutex);
        return removals;
    }

    std::mutex mutex;
    const TessaronObject* watched = nullptr;
    int removals = 0;
};

ExitWitness witness;
// Global: the engine's timer may still tick once main has returned. Set once destroyEngine has
// answered: a real-time engine's listener calls it on the stream's thread.
std::atomic<bool> destroying{false};
std::atomic<bool> destroyed{false};
// Set on the hand-off thread just before it deletes the engine: the block has handed the deletion
// off, so main may return while it runs (work handed off after the exit began would be dropped).
std::atomic<bool> handedOff{false};

// input -> timer (a tick every millisecond), beside 2,000 unconnected gain nodes.
std::string largeTimedGraph() {
    std::string nodes = R"({"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}})";
    for (int node = 0; node < nodeCount; ++node) {
        nodes += R"(, {"id": "gain)" + std::to_string(node) + R"(", "type": "Tessaron.Gain"})";
    }
    return R"({"objectID": "large", "nodes": [)" + nodes +
           R"(], "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";
}

// Runs blocks through the facade until the engine has destroyed itself.
void runManualBlocks() {
    std::vector<float> samples(256, 0.25f);
    const TSAnyMap params{{"numChannels", TSAny(1u)},
                          {"numFrames", TSAny(256u)},
                          {"sampleRate", TSAny(48000u)},
                          {"inputBuffer", TSAny(samples.data())}};
    for (int block = 0; block < 1000 && !destroyed.load(); ++block) {
        static_cast<void>(Tessaron::callAction(engineID, "process", params));
    }
}

bool createEngine(const std::string& type, const std::string& id, const std::string& graph) {
    const TSAnyMap configuration{{"graph", TSAny(TSAnyMap(graph))}};
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny(type)}, {"objectID", TSAny(id)}, {"configuration", TSAny(configuration)}});
    if (created.isError()) {
        std::fprintf(stderr, "%s\n", created.error().message.c_str());
    }
    return created.isSuccess();
}

// Inside the facade call that emits the counter's event: the control lock is this thread's.
void exitInsideControlCall() {
    std::thread blocks(runManualBlocks);
    blocks.join();
    std::exit(destroyed.load() ? 0 : 1);
}

// A second thread inside a facade call, holding the control lock until the exit has given up.
bool holdControlLockPastTheExit() {
    DeferredWork::setExitWait(std::chrono::milliseconds(200));
    holdsPastTheExit.store(true);
    if (!createEngine("Manual", "holder", counterGraph) ||
        Tessaron::addEventListener(counterURI, "valueChanged", [](const Event&) {
            holding.store(true);
            while (!released.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).isError()) {
        return false;
    }
    std::thread([] { static_cast<void>(Tessaron::callAction(counterURI, "increment", {})); }).detach();
    while (!holding.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <mode> <temporary directory>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string type = mode == "Realtime" ? "Realtime" : "Manual";
    // Errors only: the output is what the tests read.
    Logger::setLogLevel(LogLevel::Error);
    if (Tessaron::initialize(TSAnyMap{{"tempDirPath", TSAny(std::string(argv[2]))}}).isError() ||
        !createEngine(type, engineID, largeTimedGraph())) {
        return 2;
    }
    witness.watch(*TessaronObjectStore::getInstance().findObjectByID(engineID));
    const Result<unsigned int> listening =
        Tessaron::addEventListener("tessaron." + engineID + ".large.timer", "tick", [](const Event&) {
            if (!destroying.exchange(true)) {
                // Handed off with the deletion, and ahead of it, once the block ends.
                DeferredWork::runLater([] { handedOff.store(true); });
                static_cast<void>(Tessaron::destroyEngine(engineID));
                destroyed.store(true);
            }
        });
    if (listening.isError()) {
        return 2;
    }

    if (mode == "ManualExitInsideControlCall") {
        if (!createEngine("Manual", "holder", counterGraph) ||
            Tessaron::addEventListener(counterURI, "valueChanged", [](const Event&) { exitInsideControlCall(); }).isError()) {
            return 2;
        }
        static_cast<void>(Tessaron::callAction(counterURI, "increment", {}));
        return 2;  // never reached
    }
    if (mode == "ManualExitPastTheWait" && !holdControlLockPastTheExit()) {
        return 2;
    }
    if (type == "Manual") {
        runManualBlocks();
    } else if (Tessaron::callAction(engineID, "start", {}).isError()) {
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(destroyed.load() && handedOff.load()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // At once: the library is still deleting the engine.
    return destroyed.load() ? 0 : 1;
}
