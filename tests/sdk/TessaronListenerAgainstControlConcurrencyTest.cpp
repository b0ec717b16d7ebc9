#include "tessaron/core/TSAnyVector.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/AudioMessages.h"
#include "support/HostBlock.h"
#include "support/RampWav.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// A host's listener making facade calls inside an engine's block, against a control thread making
// the same or related calls on the same objects. Inside an emission the control mutex is only
// tried, so the two calls really run side by side: what they reach must guard itself and outlive
// the call. Each row runs in a child process of its own, so a crash, a sanitizer's report or a hang
// is the row's verdict.
//
// The scene: a Manual engine "mixer" whose mono block runs in a loop on its own thread,
//   in -> split -> timer(1 ms, so it ticks every block), split -> recorder;  player -> out;  counter
// and a listener of the timer's "tick" that runs the row's listener action at every block, while
// the control thread runs the row's control action in a loop. A row is a name, the two actions and
// what it needs set up beside the mixer, if anything; each action is told its side and how many
// calls that side made before (its turn), so it can alternate.
namespace tessaron {
namespace {

using namespace std::chrono_literals;

constexpr char mixer[] = "mixer";
constexpr char timerURI[] = "tessaron.mixer.main.timer";
constexpr char recorderURI[] = "tessaron.mixer.main.recorder";
constexpr char playerURI[] = "tessaron.mixer.main.player";
constexpr char graphURI[] = "tessaron.mixer.main";
constexpr char hostEngine[] = "host";
constexpr char hostCounterURI[] = "tessaron.host.main.counter";

const char* const mixerGraph = R"({"objectID": "main",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "recorder", "type": "Tessaron.Recorder",
               "config": {"numberOfRecordedChannels": 1, "recordingSampleRate": 48000}},
              {"id": "player", "type": "Tessaron.AudioPlayer"},
              {"id": "counter", "type": "Tessaron.Counter"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "timer"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "recorder"},
                    {"sourceNode": "player", "destinationNode": "outputNode"}]})";
const char* const hostGraph = R"({"objectID": "main", "nodes": [{"id": "counter", "type": "Tessaron.Counter"}]})";

// An Offline engine, so its graph is stopped and takes edits: first -> second by a data connection.
constexpr char relayEngine[] = "relay";
constexpr char relayGraphURI[] = "tessaron.relay.counters";
constexpr char firstCounterURI[] = "tessaron.relay.counters.first";
const char* const relayGraph = R"({"objectID": "counters",
    "nodes": [{"id": "first", "type": "Tessaron.Counter"}, {"id": "second", "type": "Tessaron.Counter"}],
    "dataConnections": [{"source": "first/events/valueChanged", "destination": "second/actions/increment"}]})";

// How long the two sides run against each other: thousands of meetings in an optimised build, tens
// of them (an engine created and destroyed) under a sanitizer.
constexpr auto rowDuration = 3s;
// A run that has not ended by then hangs (sanitizers slow everything down several times).
constexpr auto hangBound = 90s;
// The premise of a row: each side made at least this many calls while the other ran.
constexpr unsigned long minimumMeetings = 10;

// Texts longer than any short-string buffer, so a torn read shows as a crash or a wrong text.
const std::string listenerText(64, 'L');
const std::string controlText(64, 'C');

// Runs in the child; everything here may be touched by both sides.
class Scene {
public:
    explicit Scene(const std::string& temporaryDirectory) : temporaryDirectory(temporaryDirectory) {
        // Two files that differ in channels, rate and length, for the player's loads.
        test::writeRampWav(shortFile, 1, 480, 48000);
        test::writeRampWav(longFile, 2, 960, 44100);
    }

    // Counts an answer that is an error or not one of the expected texts (a torn value).
    void expectText(const Result<TSAny>& answer, std::initializer_list<std::string> expected) {
        if (answer.isError()) {
            fault("error: " + answer.error().message);
            return;
        }
        const TSAny value = answer.value();
        const std::string* text = value.peek<std::string>();
        for (const std::string& candidate : expected) {
            if (text != nullptr && *text == candidate) {
                return;
            }
        }
        fault("unexpected text: " + (text != nullptr ? text->substr(0, 80) : std::string("<no text>")));
    }

    void expectSuccess(const Result<void>& answer) {
        if (answer.isError()) {
            fault("error: " + answer.error().message);
        }
    }

    void expectSuccess(const Result<TSAny>& answer) {
        if (answer.isError()) {
            fault("error: " + answer.error().message);
        }
    }

    void fault(const std::string& what) {
        const std::lock_guard<std::mutex> lock(faultMutex);
        if (faults++ == 0) {
            firstFault = what;
        }
    }

    const std::string temporaryDirectory;
    const std::string shortFile = temporaryDirectory + "/short.wav";
    const std::string longFile = temporaryDirectory + "/long.wav";
    std::mutex faultMutex;
    int faults = 0;
    std::string firstFault;
};

using Action = void (*)(Scene& scene, bool listenerSide, unsigned long turn);

struct Row {
    const char* name;
    Action listenerAction; // inside the mixer's block, at every tick
    Action controlAction;  // on the control thread, in a loop
    bool (*setUp)() = nullptr; // before the two begin; false when it could not
    bool (*tearDown)() = nullptr; // once the two have ended; false when something went wrong
};

// Engine and node titles and the engine's description, written and read on both sides.
void titlesAndDescription(Scene& scene, bool listenerSide, unsigned long) {
    const std::string& text = listenerSide ? listenerText : controlText;
    for (const char* uri : {mixer, timerURI}) {
        scene.expectSuccess(Tessaron::setValue(uri, "title", TSAny(text)));
        scene.expectText(Tessaron::getValue(uri, "title"), {listenerText, controlText});
    }
    scene.expectSuccess(Tessaron::setValue(mixer, "description", TSAny(text)));
    scene.expectText(Tessaron::getValue(mixer, "description"), {listenerText, controlText});
}

// The recorder's output path (the value only: recording itself is another row's).
void recorderOutputFilePath(Scene& scene, bool listenerSide, unsigned long) {
    const std::string path = "@output/" + (listenerSide ? listenerText : controlText) + ".wav";
    scene.expectSuccess(Tessaron::setValue(recorderURI, "outputFilePath", TSAny(path)));
    scene.expectText(Tessaron::getValue(recorderURI, "outputFilePath"),
                     {"@output/" + listenerText + ".wav", "@output/" + controlText + ".wav"});
    if (!listenerSide) {
        scene.expectSuccess(Tessaron::callAction(recorderURI, "getProperties", {}));
    }
}

// Values kept apart from the properties: a node's and an engine's "type", the SDK's temporary
// directory.
void typesAndTemporaryDirectory(Scene& scene, bool listenerSide, unsigned long) {
    const std::string& text = listenerSide ? listenerText : controlText;
    for (const char* uri : {mixer, recorderURI}) {
        scene.expectSuccess(Tessaron::setValue(uri, "type", TSAny(text)));
        scene.expectText(Tessaron::getValue(uri, "type"), {listenerText, controlText});
    }
    const std::string directory = scene.temporaryDirectory + (listenerSide ? "/listener-side" : "/control-side");
    scene.expectSuccess(Tessaron::setValue("tessaron", "tempDirPath", TSAny(directory)));
    scene.expectText(Tessaron::getValue("tessaron", "tempDirPath"),
                     {scene.temporaryDirectory + "/listener-side", scene.temporaryDirectory + "/control-side"});
}

// A graph writes its configuration values ("nodes", "connections", "dataConnections") when asked
// for its configuration or its state.
void graphConfiguration(Scene& scene, bool listenerSide, unsigned long) {
    scene.expectSuccess(Tessaron::callAction(graphURI, listenerSide ? "getConfiguration" : "getState", {}));
}

// The listener reaches into engine "host" while the control thread creates and destroys it: the
// calls may find it or not, but never a half-destroyed one.
void reachIntoTheHostEngine(Scene&, bool, unsigned long) {
    static_cast<void>(Tessaron::getValue(hostCounterURI, "value"));
    static_cast<void>(Tessaron::callAction(hostCounterURI, "increment", {}));
    const Result<unsigned int> listener = Tessaron::addEventListener(hostCounterURI, "valueChanged", [](const Event&) {});
    if (listener.isSuccess()) {
        static_cast<void>(Tessaron::removeEventListener(hostCounterURI, listener.value()));
    }
}

void createAndDestroyTheHostEngine(Scene& scene, bool, unsigned long) {
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny("Manual")}, {"objectID", TSAny(hostEngine)}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(hostGraph))}})}});
    if (created.isError()) {
        scene.fault("create: " + created.error().message);
        return;
    }
    scene.expectSuccess(Tessaron::destroyEngine(hostEngine));
}

// The player and the recorder: answers are not checked beyond the loads' (a play before any load or
// a stop with nothing recorded may well be refused); what counts is that the calls meet unharmed.
void call(const char* uri, const char* action, const TSAnyMap& parameters = {}) {
    static_cast<void>(Tessaron::callAction(uri, action, parameters));
}

// The two sides load different files at the same count, through the node's "load" action.
void loadThePlayer(Scene& scene, bool listenerSide, unsigned long turn) {
    const std::string& file = (turn % 2 == 0) == listenerSide ? scene.shortFile : scene.longFile;
    scene.expectSuccess(Tessaron::callAction(playerURI, "load", {{"audioFilePath", TSAny(file)}}));
}

void loadPlayAndSeek(Scene& scene, bool listenerSide, unsigned long turn) {
    loadThePlayer(scene, listenerSide, turn);
    call(playerURI, "play");
    const Result<TSAny> answer = Tessaron::getValue(playerURI, "duration");
    const TSAny duration = answer.isSuccess() ? answer.value() : TSAny(0.0);
    const double* seconds = duration.peek<double>();
    static_cast<void>(Tessaron::setValue(playerURI, "position", TSAny(seconds != nullptr ? *seconds / 2 : 0.0)));
}

void playStopAndSeek(Scene&, bool, unsigned long turn) {
    switch (turn % 5) {
    case 0:
        call(playerURI, "play");
        break;
    case 1:
        static_cast<void>(Tessaron::setValue(playerURI, "position", TSAny(0.01 * static_cast<double>(turn % 50))));
        break;
    case 2:
        static_cast<void>(Tessaron::getValue(playerURI, "duration"));
        static_cast<void>(Tessaron::getValue(playerURI, "position"));
        break;
    case 3:
        static_cast<void>(Tessaron::setValue(playerURI, "isLoopingEnabled", TSAny(turn % 2 == 0)));
        break;
    default:
        call(playerURI, "stop");
        break;
    }
}

void startOrStopTheRecorder(Scene&, bool, unsigned long turn) { call(recorderURI, turn % 2 == 0 ? "start" : "stop"); }

void stopTheRecorder(Scene&, bool, unsigned long) { call(recorderURI, "stop"); }

bool createTheRelayEngine() {
    return Tessaron::createEngine({{"type", TSAny("Offline")},
                                   {"objectID", TSAny(relayEngine)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(relayGraph))}})}})
        .isSuccess();
}

// The control thread's count goes on into "second" through the data connection, on its own thread.
void deliverThroughTheRelay(Scene& scene, bool, unsigned long) {
    scene.expectSuccess(Tessaron::callAction(firstCounterURI, "increment", {}));
}

// Inside the block the listener takes "second" out of the relay and puts a new one in its place: the
// removed node must outlive the delivery into it that the control thread may be making.
void replaceTheRelaysSecondNode(Scene& scene, bool, unsigned long) {
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "removeNode", {{"id", TSAny("second")}}));
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "addNode",
                                             {{"id", TSAny("second")}, {"type", TSAny("Tessaron.Counter")}}));
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "addConnection",
                                             {{"source", TSAny("first/events/valueChanged")},
                                              {"destination", TSAny("second/actions/increment")}}));
}

// The same for the whole graph, replaced through the engine's "graph" value: the replaced graph must
// outlive the call into its "first" and the delivery into its "second".
void replaceTheRelaysGraph(Scene& scene, bool, unsigned long) {
    scene.expectSuccess(Tessaron::setValue(relayEngine, "graph", TSAny(TSAnyMap(relayGraph))));
}

// Both sides edit the relay's graph (stopped, so it takes edits): each adds a node of its own, feeds
// it from "inputNode" (whose one bus may feed both), removes it and reads the graph's state, which
// walks every member.
void editTheRelaysGraph(Scene& scene, bool listenerSide, unsigned long) {
    const std::string id = listenerSide ? "listener-gain" : "control-gain";
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "addNode", {{"id", TSAny(id)}, {"type", TSAny("Tessaron.Gain")}}));
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "connect",
                                             {{"sourceNode", TSAny("inputNode")}, {"sourceBusIndex", TSAny(0)}, {"destinationNode", TSAny(id)}}));
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "removeNode", {{"id", TSAny(id)}}));
    scene.expectSuccess(Tessaron::callAction(relayGraphURI, "getState", {}));
}

// An Offline engine that renders half a second of a sine: sine -> discard.
constexpr char rendererEngine[] = "renderer";
const char* const renderedGraph = R"({"objectID": "rendered",
    "nodes": [{"id": "sine", "type": "Tessaron.SineGenerator"}, {"id": "discard", "type": "Tessaron.Discard"}],
    "connections": [{"sourceNode": "sine", "destinationNode": "discard"}]})";

bool createTheRenderer() {
    return Tessaron::createEngine({{"type", TSAny("Offline")},
                                   {"objectID", TSAny(rendererEngine)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(renderedGraph))},
                                                                    {"sampleRate", TSAny(48000)},
                                                                    {"maxNumberOfSecondsToRender", TSAny(0.5)}})}})
        .isSuccess();
}

void render(Scene& scene, bool, unsigned long) {
    scene.expectSuccess(Tessaron::callAction(rendererEngine, "process", {}));
}

// The render must keep the graph it started with until it ends.
void replaceTheRenderersGraph(Scene& scene, bool, unsigned long) {
    scene.expectSuccess(Tessaron::setValue(rendererEngine, "graph", TSAny(TSAnyMap(renderedGraph))));
}

// The inputs appended since the renderer was last made: every render opens each of them, so the
// control thread makes it again now and then to keep the renders short.
std::atomic<unsigned int> rendererInputs{0};

void appendARendererInput(Scene& scene, bool, unsigned long turn) {
    if (turn % 8 == 0 && rendererInputs.fetch_add(1) < 4) {
        const TSAnyVector files{TSAny(TSAnyMap{{"filePath", TSAny(scene.shortFile)}, {"numberOfChannels", TSAny(1)}})};
        // Refused while the control thread makes the renderer again.
        static_cast<void>(Tessaron::setValue(rendererEngine, "inputFiles", TSAny(files)));
    }
}

// Renders with inputs are slow under a sanitizer: most calls set a value of the renderer, so that
// the two sides still meet often.
void renderOrMakeTheRendererAgain(Scene& scene, bool listenerSide, unsigned long turn) {
    if (turn % 4 != 0) {
        scene.expectSuccess(Tessaron::setValue(rendererEngine, "sampleRate", TSAny(48000)));
    } else if (turn % 16 != 12) {
        render(scene, listenerSide, turn);
    } else {
        scene.expectSuccess(Tessaron::destroyEngine(rendererEngine));
        if (!createTheRenderer()) {
            scene.fault("could not make the renderer again");
        }
        rendererInputs = 0;
    }
}

// Manual engines beside the mixer, each processed in a loop on a thread of its own.
class SideEngines {
public:
    static SideEngines& get() {
        static SideEngines engines;
        return engines;
    }

    bool add(const char* id, const char* graph) {
        ids.emplace_back(id);
        return Tessaron::createEngine({{"type", TSAny("Manual")},
                                       {"objectID", TSAny(id)},
                                       {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(graph))}})}})
            .isSuccess();
    }

    // Once every engine is made.
    bool start() {
        for (const std::string& id : ids) {
            threads.emplace_back([this, id] {
                test::HostBlock input(test::HostLayout::Mono, 1, 256);
                test::HostBlock output(test::HostLayout::Mono, 1, 256);
                while (!stopping.load()) {
                    if (Tessaron::callAction(id, "process", test::blockParameters(&input, &output)).isError()) {
                        faults.fetch_add(1);
                        return;
                    }
                }
            });
        }
        return true;
    }

    bool stop() {
        stopping = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        if (globalListener != 0) {
            static_cast<void>(Tessaron::removeEventListener("*", globalListener));
        }
        for (const std::string& id : ids) {
            static_cast<void>(Tessaron::destroyEngine(id));
        }
        std::fprintf(stderr, "side engines: %lu crossings, %d faults\n", crossings.load(), faults.load());
        return faults.load() == 0;
    }

    std::atomic<bool> stopping{false};
    std::atomic<int> faults{0};
    std::atomic<unsigned long> crossings{0};
    unsigned int globalListener = 0;

private:
    std::vector<std::string> ids;
    std::vector<std::thread> threads;
};

bool stopTheSideEngines() { return SideEngines::get().stop(); }

// in -> gain -> out
const char* const sideGraph = R"({"objectID": "gained",
    "nodes": [{"id": "gain", "type": "Tessaron.Gain"}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                    {"sourceNode": "gain", "destinationNode": "outputNode"}]})";

bool startTheSideEngine() { return SideEngines::get().add("side", sideGraph) && SideEngines::get().start(); }

// Building a graph is slow under a sanitizer: every other turn reads which graph is set.
void setTheSideEnginesGraph(Scene& scene, bool, unsigned long turn) {
    if (turn % 2 == 0) {
        scene.expectSuccess(Tessaron::setValue("side", "graph", TSAny(TSAnyMap(sideGraph))));
    } else {
        scene.expectText(Tessaron::getValue("side", "graph"), {"gained"});
    }
}

// Engines "east" and "west" tick every block; each tick sets the other's graph from inside the
// block. A listener of all events follows them, since a replaced graph takes its timer's listeners.
const char* const tickingGraph = R"({"objectID": "ticking",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";

bool startTheCrossedEngines() {
    SideEngines& engines = SideEngines::get();
    const Result<unsigned int> listener = Tessaron::addEventListener("*", "*", [&engines](const Event& event) {
        if (event.eventName != "tick") {
            return;
        }
        const char* other = event.objectURI == "tessaron.east.ticking.timer"   ? "west"
                            : event.objectURI == "tessaron.west.ticking.timer" ? "east"
                                                                               : nullptr;
        if (other != nullptr) {
            const Result<void> set = Tessaron::setValue(other, "graph", TSAny(TSAnyMap(tickingGraph)));
            if (set.isError() && engines.faults.fetch_add(1) == 0) {
                std::fprintf(stderr, "a crossing failed: %s\n", set.error().message.c_str());
            }
            engines.crossings.fetch_add(1);
        }
    });
    if (listener.isError()) {
        return false;
    }
    engines.globalListener = listener.value();
    return engines.add("east", tickingGraph) && engines.add("west", tickingGraph) && engines.start();
}

void readTheCrossedGraphs(Scene& scene, bool listenerSide, unsigned long) {
    scene.expectText(Tessaron::getValue(listenerSide ? "east" : "west", "graph"), {"ticking"});
}

// A WebSocket engine on a port of the system's choice: in -> split -> out, split -> timer(1 ms).
constexpr char servedEngine[] = "served";
const char* const servedGraph = R"({"objectID": "timed",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "timer"}]})";

bool createTheServedEngine() {
    return Tessaron::createEngine({{"type", TSAny("WebSocket")},
                                   {"objectID", TSAny(servedEngine)},
                                   {"configuration", TSAny(TSAnyMap{{"port", TSAny(0)},
                                                                    {"graph", TSAny(TSAnyMap(servedGraph))}})}})
        .isSuccess();
}

// At most every 10 ms on the listener's side: its calls are put off, and may not pile up
// faster than they are carried out.
std::atomic<std::chrono::steady_clock::rep> nextListenerCall{0};
std::atomic<unsigned long> listenerCalls{0};

void readTheServedEnginesValues(Scene&, bool, unsigned long) {
    static_cast<void>(Tessaron::getValue(servedEngine, "isRunning"));
    static_cast<void>(Tessaron::getValue(servedEngine, "port"));
}

// The control thread reads its values between its starts and stops.
void startOrStopTheServedEngine(Scene& scene, bool listenerSide, unsigned long turn) {
    if (listenerSide) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        if (now < nextListenerCall.load()) {
            return;
        }
        nextListenerCall = now + std::chrono::steady_clock::duration(10ms).count();
        turn = 2 * listenerCalls.fetch_add(1);
    } else if (turn % 2 != 0) {
        readTheServedEnginesValues(scene, false, turn);
        return;
    }
    call(servedEngine, turn % 4 == 0 ? "start" : "stop");
}

// Its own timer stops it at the first tick of a block, on its server's network thread.
bool createTheServedEngineThatStopsItself() {
    return createTheServedEngine() &&
           Tessaron::addEventListener("tessaron.served.timed.timer", "tick",
                                      [](const Event&) { call(servedEngine, "stop"); })
               .isSuccess();
}

// Every fourth turn starts it and sends it a block of two timer intervals: the connection must
// end, closed by the stop the block brought. The turns between read its values and state.
void serveOneBlockUntilTheEngineStopsItself(Scene& scene, bool, unsigned long turn) {
    if (turn % 4 != 0) {
        readTheServedEnginesValues(scene, false, turn);
        static_cast<void>(Tessaron::callAction(servedEngine, "getState", {}));
        return;
    }
    call(servedEngine, "start");
    const Result<TSAny> port = Tessaron::getValue(servedEngine, "port");
    std::unique_ptr<test::RawTcpClient> client;
    try {
        client = std::make_unique<test::RawTcpClient>(static_cast<int>(TSAny::convert<unsigned int>(port.value())));
    } catch (const std::exception&) {
        return; // the last turn's stop came after this start
    }
    // A connection that is not upgraded met the stop of the last turn.
    if (client->send(test::upgradeRequest("/")) &&
        test::statusLine(client->readUntil("\r\n\r\n")) == "HTTP/1.1 101 Switching Protocols" &&
        test::sendAudio(*client, std::vector<float>(32, 0.25f)) && !client->waitForClose(10s)) {
        scene.fault("the engine did not stop");
    }
}

// A pipe sink in the relay engine, whose "pipeID" both sides rename and read.
constexpr char pipeSinkURI[] = "tessaron.relay.pipes.sink";

bool createTheRelayEngineWithAPipeSink() {
    const char* const graph = R"({"objectID": "pipes", "nodes": [{"id": "sink", "type": "Tessaron.PipeSink"}]})";
    return Tessaron::createEngine({{"type", TSAny("Offline")},
                                   {"objectID", TSAny(relayEngine)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(graph))}})}})
        .isSuccess();
}

void renameThePipe(Scene& scene, bool listenerSide, unsigned long) {
    scene.expectSuccess(Tessaron::setValue(pipeSinkURI, "pipeID", TSAny(listenerSide ? listenerText : controlText)));
    scene.expectText(Tessaron::getValue(pipeSinkURI, "pipeID"), {listenerText, controlText});
}

const Row rows[] = {
    {"TitlesAndDescription", titlesAndDescription, titlesAndDescription},
    {"RecorderOutputFilePath", recorderOutputFilePath, recorderOutputFilePath},
    {"TypesAndTemporaryDirectory", typesAndTemporaryDirectory, typesAndTemporaryDirectory},
    {"GraphConfiguration", graphConfiguration, graphConfiguration},
    {"EngineDestroyedUnderAnotherEnginesListener", reachIntoTheHostEngine, createAndDestroyTheHostEngine},
    {"PlayerLoadedByTheListenerWhileTheControlThreadPlaysStopsAndSeeks", loadThePlayer, playStopAndSeek},
    {"PlayerLoadedOnBothSides", loadThePlayer, loadPlayAndSeek},
    {"RecorderStartedAndStoppedOnBothSides", startOrStopTheRecorder, startOrStopTheRecorder},
    {"RecorderStoppedOnBothSidesAndStartedByTheListener", startOrStopTheRecorder, stopTheRecorder},
    {"RecorderStoppedOnBothSidesAndStartedByTheControlThread", stopTheRecorder, startOrStopTheRecorder},
    {"NodeRemovedUnderADeliveryIntoIt", replaceTheRelaysSecondNode, deliverThroughTheRelay, createTheRelayEngine},
    {"GraphReplacedUnderACallIntoIt", replaceTheRelaysGraph, deliverThroughTheRelay, createTheRelayEngine},
    {"GraphEditedOnBothSides", editTheRelaysGraph, editTheRelaysGraph, createTheRelayEngine},
    {"OfflineGraphReplacedUnderItsRender", replaceTheRenderersGraph, render, createTheRenderer},
    {"OfflineInputFilesAppendedDuringItsRender", appendARendererInput, renderOrMakeTheRendererAgain,
     createTheRenderer},
    {"ManualGraphSetOnBothSidesWhileProcessed", setTheSideEnginesGraph, setTheSideEnginesGraph,
     startTheSideEngine, stopTheSideEngines},
    {"ManualEnginesSettingEachOthersGraphFromTheirBlocks", readTheCrossedGraphs, readTheCrossedGraphs,
     startTheCrossedEngines, stopTheSideEngines},
    {"WebSocketEngineStartedAndStoppedOnBothSides", startOrStopTheServedEngine, startOrStopTheServedEngine,
     createTheServedEngine},
    {"WebSocketEngineStoppedByItsOwnListener", readTheServedEnginesValues, serveOneBlockUntilTheEngineStopsItself,
     createTheServedEngineThatStopsItself},
    {"PipeRenamedOnBothSides", renameThePipe, renameThePipe, createTheRelayEngineWithAPipeSink},
};

// The child's whole life: 0 when the row ran clean, 1 when it could not be set up, 2 when an answer
// was wrong. Crashes and sanitizer reports end it otherwise.
int runRow(const Row& row) {
    const test::TemporaryDirectory directory;
    for (const char* side : {"/listener-side", "/control-side"}) {
        std::filesystem::create_directory(directory.path() + side);
    }
    if (Tessaron::initialize({{"tempDirPath", TSAny(directory.path())}}).isError()) {
        return 1;
    }
    // The host row's calls that find no engine are answered with errors, each logged.
    static_cast<void>(Tessaron::setValue("tessaron", "logLevel", TSAny("none")));
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny("Manual")}, {"objectID", TSAny(mixer)}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(mixerGraph))}})}});
    if (created.isError()) {
        std::fprintf(stderr, "could not create the engine: %s\n", created.error().message.c_str());
        return 1;
    }
    if (row.setUp != nullptr && !row.setUp()) {
        std::fprintf(stderr, "could not set the row up\n");
        return 1;
    }
    Scene scene(directory.path());
    std::atomic<unsigned long> ticks{0};
    const Result<unsigned int> listener = Tessaron::addEventListener(timerURI, "tick", [&](const Event&) {
        row.listenerAction(scene, true, ticks.fetch_add(1));
    });
    if (listener.isError()) {
        return 1;
    }

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        test::HostBlock input(test::HostLayout::Mono, 1, 256);
        test::HostBlock output(test::HostLayout::Mono, 1, 256);
        input.fill(0.25f);
        while (!stop.load()) {
            if (Tessaron::callAction(mixer, "process", test::blockParameters(&input, &output)).isError()) {
                scene.fault("a block failed");
                return;
            }
        }
    });
    unsigned long controlCalls = 0;
    // On a busy machine one side may barely run in the set time: it goes on until both sides have
    // met a few times, within half the hang bound.
    const auto start = std::chrono::steady_clock::now();
    const auto metEnough = [&] { return ticks.load() >= minimumMeetings && controlCalls >= minimumMeetings; };
    while (std::chrono::steady_clock::now() < start + rowDuration ||
           (!metEnough() && std::chrono::steady_clock::now() < start + hangBound / 2)) {
        row.controlAction(scene, false, controlCalls++);
    }
    stop = true;
    audio.join();
    if (row.tearDown != nullptr && !row.tearDown()) {
        scene.fault("the row's own threads went wrong");
    }
    static_cast<void>(Tessaron::removeEventListener(timerURI, listener.value()));
    static_cast<void>(Tessaron::destroyEngine(mixer));
    static_cast<void>(Tessaron::destroyEngine(relayEngine)); // an error for rows without it
    static_cast<void>(Tessaron::destroyEngine(servedEngine));

    std::fprintf(stderr, "%s: %lu ticks, %lu control calls, %d faults%s%s\n", row.name, ticks.load(), controlCalls,
                 scene.faults, scene.faults != 0 ? ", first: " : "", scene.firstFault.c_str());
    // The premise: the two sides met, more than a few times.
    if (ticks.load() < minimumMeetings || controlCalls < minimumMeetings) {
        return 2;
    }
    return scene.faults == 0 ? 0 : 2;
}

// Rows are named by their name in the tests' names and messages.
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class TessaronListenerAgainstControl : public ::testing::TestWithParam<Row> {};

TEST_P(TessaronListenerAgainstControl, RunsCleanInAChildProcess) {
    // Before the fork: the child must not print what this process has buffered.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Static destructors are not this child's to run: the parent's test runner owns them.
        std::_Exit(runRow(GetParam()));
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the run hung";
    }
    ASSERT_EQ(ended, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the run crashed with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not set up, 2: wrong answers or too few meetings, "
                                         "other: a sanitizer's report (see the output above)";
}

INSTANTIATE_TEST_SUITE_P(Rows, TessaronListenerAgainstControl, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaron
