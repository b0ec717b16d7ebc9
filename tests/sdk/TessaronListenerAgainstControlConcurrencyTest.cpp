#include "tessaron/sdk/Tessaron.h"

#include "support/HostBlock.h"
#include "support/RampWav.h"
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
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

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
    const auto end = std::chrono::steady_clock::now() + rowDuration;
    while (std::chrono::steady_clock::now() < end) {
        row.controlAction(scene, false, controlCalls++);
    }
    stop = true;
    audio.join();
    static_cast<void>(Tessaron::removeEventListener(timerURI, listener.value()));
    static_cast<void>(Tessaron::destroyEngine(mixer));
    static_cast<void>(Tessaron::destroyEngine(relayEngine)); // an error for rows without it

    std::fprintf(stderr, "%s: %lu ticks, %lu control calls, %d faults%s%s\n", row.name, ticks.load(), controlCalls,
                 scene.faults, scene.faults != 0 ? ", first: " : "", scene.firstFault.c_str());
    // The premise: the two sides met, more than a few times.
    if (ticks.load() < 10 || controlCalls < 10) {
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
