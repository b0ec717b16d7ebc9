#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/AudioMessages.h"
#include "support/HostBlock.h"
#include "support/RampWav.h"
#include "support/RawTcpClient.h"
#include "support/ServerTestSupport.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Random facade calls from three sides at once, over every engine type, graph edits, the actions
// and values of every catalogue node type, listeners, creation and destruction: it finds what no
// review named. The sides: the listener of Manual engine "tickA"'s Timer (inside its block, on its
// own processing thread), the listener of Manual engine "tickB"'s Timer (another engine's block,
// on another thread) and a control thread; and the threads the library owns: the WebSocket
// engine's io thread (its Timer's listener, the engine fed by a client of the test's), a Realtime
// engine's stream callback (when asked for) and the JSON-RPC processor's notification thread (its
// callback, the processor listening to every object). Each kind of thread must make calls, and a
// run prints how many each made. An answer that is an error is fine, and so is a std::exception
// for malformed data (README, "Conventions"); a crash, a sanitizer's report, a hang or anything
// else thrown fails the run, which runs in a child process of its own.
//
// Node types, their actions and properties are read from the objects themselves (the root's
// "getNodeTypes", each node's "getActions", "getProperties" and "getEvents"), so a new type is
// covered without a change here; the values and actions that nodes answer without listing them
// (a Timeline's transport, a player's position) are called by name as well. Some commands go through a JSON-RPC processor shared by the three
// sides. Every half second or so (longer where making engines is slow) the listener sides hold
// still while the control side makes every engine anew ("reshuffle"), so the mix of node types
// stays wide when the kinds that destroy and replace are left out.
//
// Environment (all optional):
//   TESSARON_STRESS_SEED=N        the run's seed (default 1). Each side draws from its own generator
//                                 seeded from it; the threads' interleaving is not seeded, so a
//                                 seed replays the same mix of calls, not the same schedule.
//   TESSARON_STRESS_SECONDS=S     how long the sides make calls (default 3).
//   TESSARON_STRESS_WITHOUT=a,b   call kinds (names in the table below), node types
//                                 ("Tessaron.Timeline"), engine types ("WebSocket") or the
//                                 WebSocket engine's values ("WebSocket/values") left out, to
//                                 look past a fault already known (default: none).
//   TESSARON_STRESS_TRACE=1       prints every call before it is made (the sequence of a failure).
//   TESSARON_STRESS_REALTIME=1    also a Realtime engine (needs a JACK server, see the README).
//   TESSARON_STRESS_EXIT=1        ends the child by returning from main with the engines alive
//                                 and the library's threads calling.
// Long run: TESSARON_STRESS_SECONDS=600 TESSARON_STRESS_SEED=7 <tests binary>
//   --gtest_filter=TessaronFacadeStress.*
namespace tessaron {
namespace {
// Its own names: the test executables compile several sources as one.
namespace facadestress {

using namespace std::chrono_literals;

// The engines the calls pick from, by slot: the two tickers are processed on their own threads
// (and created again there when a call destroyed them), "manual" only by the control side's blocks.
struct Slot {
    const char* id;
    const char* type;
};
const Slot slots[] = {{"tickA", "Manual"}, {"tickB", "Manual"}, {"manual", "Manual"}, {"offline0", "Offline"},
                      {"offline1", "Offline"}, {"socket", "WebSocket"}, {"realtime", "Realtime"}};
// Every graph is "g", so its URI is tessaron.<slot>.g and its nodes' tessaron.<slot>.g.<id>.
const char* const nodeIDs[] = {"timer", "n0", "n1", "n2", "n3", "n4", "inputNode", "outputNode"};

// Beyond what "getProperties" lists, values some nodes read and write by name (docs/nodes.md).
const char* const unlistedValues[] = {"position",    "duration",     "offset",     "startOffset",
                                      "endOffset",   "repeat",       "bpm",        "quantization",
                                      "isRealTime",  "isRecording",  "level",      "inputDevices",
                                      "outputDevices"};

std::string environment(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : otherwise;
}

// Nothing is left out unless asked. The WebSocket server node listens on the fixed port 12324 from
// its creation, so this file takes the fixed-port lock (tests/CMakeLists.txt: a name with
// "FixedPort").
constexpr char leftOutByDefault[] = "";

struct Options {
    unsigned long seed = std::stoul(environment("TESSARON_STRESS_SEED", "1"));
    double seconds = std::stod(environment("TESSARON_STRESS_SECONDS", "3"));
    std::set<std::string> without;
    bool trace = environment("TESSARON_STRESS_TRACE", "0") == "1";
    bool realtime = environment("TESSARON_STRESS_REALTIME", "0") == "1";
    // The run ends as a host's process does, returning from main with its engines alive (running
    // streams and servers, deletions handed off) and their threads calling the facade: what they
    // reach must outlive the statics.
    bool exitWithEngines = environment("TESSARON_STRESS_EXIT", "0") == "1";

    Options() {
        std::stringstream list(environment("TESSARON_STRESS_WITHOUT", leftOutByDefault));
        for (std::string name; std::getline(list, name, ',');) {
            without.insert(name);
        }
    }
};

// What the three sides share; everything here guards itself.
class World {
public:
    World(const Options& options, const std::string& directory) : options(options), directory(directory) {}

    const Options& options;
    const std::string directory;
    std::vector<std::string> files;   // WAV files to load and render, of several shapes
    std::vector<TSAnyMap> nodeTypes;  // the root's records, less those left out
    std::atomic<int> socketPort{0};   // where the WebSocket engine listened last, for client nodes
    // The tickers' threads stop at the first, the calls on the library's threads (the listener's,
    // the notification callback's) and the feeder at the second, which the run that returns from
    // main with its engines alive never sets.
    std::atomic<bool> stopping{false};
    std::atomic<bool> libraryCallsEnd{false};
    // While set, the listener sides make no calls (see "reshuffle"); inside counts theirs running.
    std::atomic<bool> quiet{false};
    std::atomic<int> inside{0};
    // The control side's only.
    std::chrono::steady_clock::time_point lastReshuffle;
    std::chrono::steady_clock::duration lastReshuffleTook{};
    std::atomic<unsigned long> calls{0};
    std::atomic<unsigned long> thrown{0};
    std::atomic<unsigned long> refused{0}; // answered an error

    // One JSON-RPC client's processor, which every side sends commands through.
    std::unique_ptr<TessaronJSONRPC> rpc;

    // Nodes found with actions of their own (most types have none), for nodeAction to aim at.
    std::mutex actorsMutex;
    std::vector<std::string> actors;

    std::mutex listenersMutex;
    std::vector<std::pair<std::string, unsigned int>> listeners; // added by the calls, to remove

    std::mutex faultMutex;
    std::string fault; // the first, when anything but a std::exception left a call

    // "manual" runs one block at a time, as a host runs it: whoever processes it holds this.
    std::mutex manualBlock;

    void noteFault(const std::string& what) {
        const std::lock_guard<std::mutex> lock(faultMutex);
        if (fault.empty()) {
            fault = what;
        }
    }
};

// Whether the engine takes part in this run: its type not left out, a Realtime engine only when
// asked for.
bool takesPart(const World& world, const Slot& engine) {
    return world.options.without.count(engine.type) == 0 &&
           (std::string(engine.type) != "Realtime" || world.options.realtime);
}

// One side's generator and helpers for drawing values.
class Side {
public:
    Side(World& world, const char* name, unsigned long seed) : world(world), name(name), random(seed) {}

    World& world;
    const char* name;
    std::mt19937_64 random;
    std::atomic<unsigned long> calls{0};  // made from this side

    std::size_t below(std::size_t count) { return count == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N]) { return items[below(N)]; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    const Slot& slot() {
        while (true) {
            const Slot& chosen = pick(slots);
            if (takesPart(world, chosen)) {
                return chosen;
            }
        }
    }
    std::string graphURI(const Slot& engine) { return std::string("tessaron.") + engine.id + ".g"; }
    std::string nodeURI() { return graphURI(slot()) + "." + pick(nodeIDs); }
    std::string file() { return pick(world.files); }

    template <typename Answer>
    void answered(const Answer& answer) {
        if (answer.isError()) {
            world.refused.fetch_add(1);
        }
    }

    void trace(const std::string& what) {
        if (world.options.trace) {
            std::fprintf(stderr, "[%s] %s\n", name, what.c_str());
        }
    }

    // A value for a description's "type", "min", "max" and "options"; now and then one that does
    // not fit (NaN, out of range, the wrong kind).
    TSAny valueFor(const std::string& key, const TSAnyMap& description) {
        if (chance(0.05)) {
            const TSAny odd[] = {TSAny(std::nan("")), TSAny(-1), TSAny("x"), TSAny(TSAnyMap{}), TSAny(1e12), TSAny()};
            return pick(odd);
        }
        if (const TSAny* options = description.find("options"); options != nullptr && chance(0.8)) {
            try {
                const TSAnyVector list = TSAny::convert<TSAnyVector>(*options);
                if (list.size() != 0) {
                    return list[below(list.size())];
                }
            } catch (const std::exception&) {
            }
        }
        const TSAny* typeValue = description.find("type");
        const std::string type = typeValue != nullptr && typeValue->peek<std::string>() != nullptr
                                     ? *typeValue->peek<std::string>()
                                     : std::string("float");
        if (type == "boolean") {
            return TSAny(chance(0.5));
        }
        if (type == "string") {
            return TSAny(textFor(key));
        }
        if (type == "object" || type == "array") {
            return TSAny(TSAnyMap{});
        }
        double low = 0;
        double high = 4;
        try {
            if (const TSAny* min = description.find("min")) {
                low = TSAny::convert<double>(*min);
            }
            if (const TSAny* max = description.find("max")) {
                high = TSAny::convert<double>(*max);
            }
        } catch (const std::exception&) {
        }
        high = std::min(std::max(high, low), low + 100000.0);
        const double number = std::uniform_real_distribution<double>(low, high)(random);
        return type == "int" ? TSAny(static_cast<int>(std::lround(number))) : TSAny(number);
    }

    // Texts by what the key names: files inside the temporary directory, loopback peers only.
    std::string textFor(const std::string& key) {
        if (key == "host") {
            return chance(0.5) ? "127.0.0.1" : "::1";
        }
        if (key == "url") {
            return "ws://127.0.0.1:" + std::to_string(world.socketPort.load()) + "/";
        }
        if (key.find("ath") != std::string::npos || key.find("ile") != std::string::npos) {
            return chance(0.5) ? file() : "@output/stress-" + std::to_string(below(3)) + ".wav";
        }
        const char* const texts[] = {"", "pipe1", "pipe2", "wav", "a text", "tessaron"};
        return pick(texts);
    }

    // Mostly the types' defaults; some keys drawn from the type's description of its configuration.
    TSAnyMap configurationFor(const TSAnyMap& nodeType) {
        TSAnyMap configuration;
        const TSAny* described = nodeType.find("configuration");
        if (described == nullptr) {
            return configuration;
        }
        for (const auto& [key, description] : TSAny::convert<TSAnyMap>(*described)) {
            const TSAnyMap* map = description.peek<TSAnyMap>();
            // Nodes wrapping a node or a graph read what they cannot do without; the others do.
            if (map != nullptr && (key == "url" || key == "host" || chance(0.3))) {
                configuration.set(key, key == "graph" ? TSAny(randomGraph(false)) : valueFor(key, *map));
            }
        }
        if (std::string(TSAny::convert<std::string>(nodeType.at("fqType"))) == "Tessaron.Recorder") {
            configuration.set("recordingSampleRate", TSAny(48000));
        }
        return configuration;
    }

    TSAnyMap nodeRecord(const std::string& id, bool nested) {
        const TSAnyMap& type = pick(world.nodeTypes);
        // A graph inside a graph inside a graph is enough.
        const std::string fqType = TSAny::convert<std::string>(type.at("fqType"));
        if (nested && fqType.find("Subgraph") != std::string::npos) {
            return TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Tessaron.Passthrough")}};
        }
        return TSAnyMap{{"id", TSAny(id)}, {"type", TSAny(fqType)}, {"config", TSAny(configurationFor(type))}};
    }

    // A graph "g": mostly a ticking Timer fed by the input, then up to four random nodes wired at
    // random (a wiring that does not fit refuses the graph, which is an answer like any other).
    TSAnyMap randomGraph(bool withTimer = true) {
        TSAnyVector nodes;
        TSAnyVector connections;
        if (withTimer && chance(0.9)) {
            nodes.push_back(TSAny(TSAnyMap{{"id", TSAny("timer")}, {"type", TSAny("Tessaron.Timer")},
                                           {"config", TSAny(TSAnyMap{{"interval", TSAny(1)}})}}));
            connections.push_back(TSAny(TSAnyMap{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("timer")}}));
        }
        const std::size_t count = below(5);
        for (std::size_t n = 0; n < count; ++n) {
            nodes.push_back(TSAny(nodeRecord("n" + std::to_string(n), !withTimer)));
        }
        // Ends among the nodes made: mostly a wiring that fits some types, now and then one that
        // fits none.
        std::vector<std::string> ends{"inputNode", "outputNode"};
        for (std::size_t n = 0; n < count; ++n) {
            ends.push_back("n" + std::to_string(n));
        }
        for (std::size_t c = chance(0.5) ? below(3) : 0; c > 0; --c) {
            connections.push_back(TSAny(TSAnyMap{{"sourceNode", TSAny(pick(ends))}, {"destinationNode", TSAny(pick(ends))}}));
        }
        return TSAnyMap{{"objectID", TSAny("g")}, {"nodes", TSAny(nodes)}, {"connections", TSAny(connections)}};
    }

    TSAnyMap engineConfiguration(const Slot& engine) { return engineConfiguration(engine, randomGraph()); }

    TSAnyMap engineConfiguration(const Slot& engine, const TSAnyMap& graph) {
        TSAnyMap configuration{{"graph", TSAny(graph)}};
        const std::string type = engine.type;
        if (type == "Offline") {
            configuration.set("maxNumberOfSecondsToRender", TSAny(0.01 * static_cast<double>(1 + below(10))));
            configuration.set("sampleRate", TSAny(48000));
            configuration.set("outputFiles", TSAny(TSAnyVector{TSAny(TSAnyMap{
                                                 {"filePath", TSAny("@output/" + std::string(engine.id) + ".wav")},
                                                 {"numberOfChannels", TSAny(1)}})}));
        } else if (type == "WebSocket") {
            configuration.set("port", TSAny(0));
        }
        return configuration;
    }

    // The names of a map answered by an object's "getActions", "getProperties" or "getEvents".
    std::vector<std::pair<std::string, TSAnyMap>> described(const std::string& uri, const char* action) {
        std::vector<std::pair<std::string, TSAnyMap>> entries;
        const Result<TSAny> answer = Tessaron::callAction(uri, action, {});
        if (answer.isSuccess()) {
            const TSAny value = answer.value();
            if (const TSAnyMap* map = value.peek<TSAnyMap>()) {
                for (const auto& [key, description] : *map) {
                    const TSAnyMap* entry = description.peek<TSAnyMap>();
                    entries.emplace_back(key, entry != nullptr ? *entry : TSAnyMap{});
                }
            }
        }
        return entries;
    }

    // Parameters from an action's description; now and then one left out.
    TSAnyMap parametersFor(const TSAnyMap& description) {
        TSAnyMap parameters;
        const TSAny* listed = description.find("parameters");
        const TSAnyMap* map = listed != nullptr ? listed->peek<TSAnyMap>() : nullptr;
        if (map != nullptr) {
            for (const auto& [key, parameter] : *map) {
                const TSAnyMap* entry = parameter.peek<TSAnyMap>();
                if (entry != nullptr && !chance(0.05)) {
                    parameters.set(key, valueFor(key, *entry));
                }
            }
        }
        return parameters;
    }
};

// A side for a thread the library owns (a stream's callback, a server's io thread, the JSON-RPC
// notification thread): an engine made anew may briefly run its thread beside its predecessor's,
// so a call is skipped rather than made while another thread uses the side.
struct SharedSide {
    SharedSide(World& world, const char* name, unsigned long seed) : side(world, name, seed) {}
    Side side;
    std::mutex busy;
};

// ---- The calls: each is one kind of facade use, drawn by weight. ----

void noteSocketPort(Side& side, const Slot& engine) {
    if (std::string(engine.type) == "WebSocket") {
        const Result<TSAny> port = Tessaron::getValue(engine.id, "port");
        if (port.isSuccess()) {
            side.world.socketPort = TSAny::convert<int>(port.value());
        }
    }
}

// A Timer that ticks in every block, fed by the input.
TSAnyMap tickingGraph() {
    return TSAnyMap(R"({"objectID": "g",
        "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})");
}

bool createEngine(Side& side, const Slot& engine, const TSAnyMap& configuration) {
    side.trace(std::string("createEngine ") + engine.id);
    const Result<std::string> created = Tessaron::createEngine(
        {{"type", TSAny(engine.type)}, {"objectID", TSAny(engine.id)}, {"configuration", TSAny(configuration)}});
    side.answered(created);
    side.trace(std::string("created ") + engine.id + ": " + (created.isError() ? created.error().message : "yes"));
    return created.isSuccess();
}

void createEngine(Side& side, const Slot& engine) { createEngine(side, engine, side.engineConfiguration(engine)); }

void createEngine(Side& side) { createEngine(side, side.slot()); }

void destroyEngine(Side& side) {
    const Slot& engine = side.slot();
    side.trace(std::string("destroyEngine ") + engine.id);
    side.answered(Tessaron::destroyEngine(engine.id));
}

void startOrStopEngine(Side& side) {
    const Slot& engine = side.slot();
    const char* action = side.chance(0.5) ? "start" : "stop";
    side.trace(std::string(action) + " " + engine.id);
    side.answered(Tessaron::callAction(engine.id, action, {}));
    noteSocketPort(side, engine);
}

void replaceGraph(Side& side) {
    const Slot& engine = side.slot();
    side.trace(std::string("set graph of ") + engine.id);
    side.answered(Tessaron::setValue(engine.id, "graph", TSAny(side.randomGraph())));
}

// Structure edits on a graph, running or not (a running one refuses them).
void editGraph(Side& side) {
    const std::string graph = side.graphURI(side.slot());
    const std::string node = side.pick(nodeIDs);
    const std::string other = side.pick(nodeIDs);
    const TSAnyMap ends{{"sourceNode", TSAny(node)}, {"destinationNode", TSAny(other)}};
    const std::pair<const char*, TSAnyMap> edits[] = {
        {"addNode", side.nodeRecord(node, false)},
        {"removeNode", TSAnyMap{{"id", TSAny(node)}}},
        {"connect", ends},
        {"disconnect", TSAnyMap{{"sourceNode", TSAny(node)}, {"destinationNode", TSAny(other)},
                                {"sourceBusIndex", TSAny(0)}, {"destinationBusIndex", TSAny(0)}}},
    };
    const auto& [action, parameters] = side.pick(edits);
    side.trace(graph + " " + action + " " + TSAnyMap::mapToJson(parameters));
    side.answered(Tessaron::callAction(graph, action, parameters));
}

// A data connection from one node's event to another's action, by the names they describe; or one
// removed by its ID, which is a process-wide number.
void addOrRemoveDataConnection(Side& side) {
    const Slot& engine = side.slot();
    const std::string graph = side.graphURI(engine);
    if (side.chance(0.3)) {
        const std::string id = "connection" + std::to_string(side.below(64));
        side.trace(graph + " removeConnection " + id);
        side.answered(Tessaron::callAction(graph, "removeConnection", {{"id", TSAny(id)}}));
        return;
    }
    const std::string source = side.pick(nodeIDs);
    const std::string destination = side.pick(nodeIDs);
    const auto events = side.described(graph + "." + source, "getEvents");
    const auto actions = side.described(graph + "." + destination, "getActions");
    if (events.empty() || actions.empty() || source == destination) {
        return;
    }
    const std::string from = source + "/events/" + side.pick(events).first;
    const std::string to = destination + "/actions/" + side.pick(actions).first;
    side.trace(graph + " addConnection " + from + " -> " + to);
    side.answered(Tessaron::callAction(graph, "addConnection", {{"source", TSAny(from)}, {"destination", TSAny(to)}}));
}

void readState(Side& side) {
    const char* action = side.chance(0.5) ? "getState" : "getConfiguration";
    const std::string uris[] = {side.slot().id, side.graphURI(side.slot()), side.nodeURI(), "tessaron"};
    const std::string& uri = side.pick(uris);
    side.trace(uri + " " + action);
    side.answered(Tessaron::callAction(uri, action, {}));
}

// One of the actions a node describes, with parameters drawn from its description.
// Actions that nodes answer without listing them (the transport's, the players'): called by name
// on any node, which answers an error when it has none of that name.
void unlistedNodeAction(Side& side, const std::string& uri) {
    const auto seconds = [&side] { return TSAny(static_cast<double>(side.below(400)) / 100.0 - 0.5); };
    const std::pair<const char*, TSAnyMap> actions[] = {
        {"start", {}},
        {"pause", {}},
        {"stop", {}},
        {"setPosition", {{"position", seconds()}}},
        {"loop", {{"enabled", TSAny(side.chance(0.7))}, {"start", seconds()}, {"end", seconds()}}},
        {"loop", {{"enabled", TSAny(true)}, {"quantization", TSAny(0.25)}, {"length", TSAny(1.0)}}},
        {"reverse", {{"enabled", TSAny(side.chance(0.5))}}},
    };
    const auto& [action, parameters] = side.pick(actions);
    side.trace(uri + " " + action + " " + TSAnyMap::mapToJson(parameters));
    side.answered(Tessaron::callAction(uri, action, parameters));
}

void nodeAction(Side& side) {
    World& world = side.world;
    std::string uri = side.nodeURI();
    {
        const std::lock_guard<std::mutex> lock(world.actorsMutex);
        if (!world.actors.empty() && side.chance(0.7)) {
            uri = side.pick(world.actors);
        }
    }
    const auto actions = side.described(uri, "getActions");
    if (actions.empty() || side.chance(0.2)) {
        unlistedNodeAction(side, uri);
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(world.actorsMutex);
        if (std::find(world.actors.begin(), world.actors.end(), uri) == world.actors.end()) {
            world.actors.push_back(uri);
        }
    }
    const auto& [action, description] = side.pick(actions);
    const TSAnyMap parameters = side.parametersFor(description);
    side.trace(uri + " " + action + " " + TSAnyMap::mapToJson(parameters));
    side.answered(Tessaron::callAction(uri, action, parameters));
}

// One of the values an object describes (or reads by name), read or written.
void objectValue(Side& side, const std::string& uri) {
    auto properties = side.described(uri, "getProperties");
    if (side.chance(0.2) || properties.empty()) {
        properties = {{side.pick(unlistedValues), TSAnyMap{{"type", TSAny(side.chance(0.5) ? "float" : "boolean")}}}};
    }
    const auto& [key, description] = side.pick(properties);
    if (side.chance(0.5)) {
        side.trace(uri + " getValue " + key);
        side.answered(Tessaron::getValue(uri, key));
        return;
    }
    // The WebSocket engine listens where it is told: on the system's choice of port only.
    const TSAny value = key == "port" ? TSAny(0) : side.valueFor(key, description);
    side.trace(uri + " setValue " + key);
    side.answered(Tessaron::setValue(uri, key, value));
}

void nodeValue(Side& side) { objectValue(side, side.nodeURI()); }
// "WebSocket/values" in TESSARON_STRESS_WITHOUT leaves the WebSocket engine's values out.
void engineValue(Side& side) {
    const Slot& engine = side.slot();
    if (std::string(engine.type) == "WebSocket" && side.world.options.without.count("WebSocket/values") != 0) {
        return;
    }
    objectValue(side, engine.id);
}

void addOrRemoveListener(Side& side) {
    World& world = side.world;
    std::pair<std::string, unsigned int> removed;
    {
        const std::lock_guard<std::mutex> lock(world.listenersMutex);
        if (!world.listeners.empty() && (world.listeners.size() > 32 || side.chance(0.5))) {
            const std::size_t index = side.below(world.listeners.size());
            removed = world.listeners[index];
            world.listeners.erase(world.listeners.begin() + static_cast<long>(index));
        }
    }
    if (!removed.first.empty()) {
        side.trace("removeEventListener " + removed.first + " " + std::to_string(removed.second));
        side.answered(Tessaron::removeEventListener(removed.first, removed.second));
        return;
    }
    std::string uri = "*";
    std::string event = "*";
    if (!side.chance(0.1)) {
        uri = side.nodeURI();
        const auto events = side.described(uri, "getEvents");
        event = events.empty() ? "tick" : side.pick(events).first;
    }
    // A listener that does nothing, or one that calls the facade again from the emitting thread.
    const std::string target = side.nodeURI();
    Tessaron::EventCallback callback = [](const Event&) {};
    if (side.chance(0.5)) {
        callback = [target](const Event&) { static_cast<void>(Tessaron::getValue(target, "title")); };
    }
    side.trace("addEventListener " + uri + " " + event);
    const Result<unsigned int> added = Tessaron::addEventListener(uri, event, callback);
    if (added.isSuccess()) {
        const std::lock_guard<std::mutex> lock(world.listenersMutex);
        world.listeners.emplace_back(uri, added.value());
    }
}

// An Offline render, with the engine's graph or one for this call only.
void render(Side& side) {
    const char* engine = side.chance(0.5) ? "offline0" : "offline1";
    TSAnyMap parameters;
    if (side.chance(0.3)) {
        parameters.set("graph", TSAny(side.randomGraph()));
    }
    side.trace(std::string("process ") + engine);
    side.answered(Tessaron::callAction(engine, "process", parameters));
}

void offlineFiles(Side& side) {
    const char* engine = side.chance(0.5) ? "offline0" : "offline1";
    const bool input = side.chance(0.5);
    const TSAnyMap file{{"filePath", TSAny(input ? side.file() : "@output/" + std::string(engine) + "-more.wav")},
                        {"numberOfChannels", TSAny(static_cast<int>(1 + side.below(2)))}};
    side.trace(std::string("append files to ") + engine);
    side.answered(Tessaron::setValue(engine, input ? "inputFiles" : "outputFiles", TSAny(TSAnyVector{TSAny(file)})));
}

// A block of the Manual engine no thread processes, from the control side only (a host never
// runs two blocks of one engine at once).
void manualBlock(Side& side) {
    static test::HostBlock input(test::HostLayout::Mono, 1, 256);
    static test::HostBlock output(test::HostLayout::Mono, 1, 256);
    const std::lock_guard<std::mutex> lock(side.world.manualBlock);
    side.trace("process manual");
    side.answered(Tessaron::callAction("manual", "process", test::blockParameters(&input, &output)));
}

// The ticker whose block this thread is processing, if any (set by processTicker).
thread_local const char* outerTicker = nullptr;
// This thread's blocks for nested "process" calls, which must not touch the outer block's.
test::HostBlock& nestedBlockBuffer(bool output) {
    thread_local test::HostBlock input(test::HostLayout::Mono, 1, 256);
    thread_local test::HostBlock out(test::HostLayout::Mono, 1, 256);
    return output ? out : input;
}

// A block of the engine this thread is already inside: refused, whichever way it is reached.
void processOuterTicker(Side& side, const char* how) {
    const char* engine = outerTicker;
    if (engine == nullptr) {
        return;
    }
    side.trace(std::string("process ") + engine + " inside its own block, " + how);
    const Result<TSAny> answer = Tessaron::callAction(
        engine, "process", test::blockParameters(&nestedBlockBuffer(false), &nestedBlockBuffer(true)));
    if (answer.isSuccess()) {
        side.world.noteFault(std::string("a block of ") + engine + " ran inside its own block (" + how + ")");
    }
    side.answered(answer);
}

// From a ticker's block: its own engine's block again, or a block of "manual" (when no other thread
// runs one) whose Timer's listener reaches back into the ticker's block (see runStress).
void nestedBlock(Side& side) {
    if (side.chance(0.5)) {
        processOuterTicker(side, "from its listener");
        return;
    }
    std::unique_lock<std::mutex> lock(side.world.manualBlock, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    side.trace("process manual inside a ticker's block");
    side.answered(Tessaron::callAction(
        "manual", "process", test::blockParameters(&nestedBlockBuffer(false), &nestedBlockBuffer(true))));
}

void rootCall(Side& side) {
    const std::pair<const char*, TSAnyMap> actions[] = {
        {"getEngineTypes", {}},
        {"getNodeTypes", {}},
        {"listAssetFiles", {{"path", TSAny("@output")}}},
        {"resolveFilePath", {{"path", TSAny("@user/a.wav")}}},
        {"downloadFile", {{"path", TSAny("@user/a.wav")}}},
        {"uploadFile", {{"path", TSAny("@output/up.wav")}, {"size", TSAny(4)}, {"data", TSAny("AAAAAA==")}}},
        {"deleteFile", {{"path", TSAny("@output/up.wav")}}},
    };
    if (side.chance(0.3)) {
        const char* const keys[] = {"isInitialized", "versionName", "logLevel", "tempDirPath", "engines"};
        const char* key = side.pick(keys);
        side.trace(std::string("tessaron getValue ") + key);
        const Result<TSAny> value = Tessaron::getValue("tessaron", key);
        side.answered(value);
        if (value.isSuccess() && std::string(key) == "engines") {
            // An engine ID is taken once, however many threads create it at the same moment.
            std::vector<std::string> ids;
            for (const TSAny& id : TSAny::convert<TSAnyVector>(value.value())) {
                ids.push_back(TSAny::convert<std::string>(id));
            }
            std::sort(ids.begin(), ids.end());
            if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
                side.world.noteFault("two engines under one ID");
            }
        }
        return;
    }
    const auto& [action, parameters] = side.pick(actions);
    side.trace(std::string("tessaron ") + action);
    side.answered(Tessaron::callAction("tessaron", action, parameters));
}

// Calls that find nothing or carry what nothing expects.
void invalidCall(Side& side) {
    const std::string uri = side.chance(0.5) ? side.nodeURI() : "tessaron.nowhere.g.n0";
    side.trace(uri + " invalid call");
    switch (side.below(4)) {
    case 0:
        side.answered(Tessaron::callAction(uri, "noSuchAction", {{"id", TSAny(5)}}));
        break;
    case 1:
        side.answered(Tessaron::setValue(uri, "title", TSAny(std::nan(""))));
        break;
    case 2:
        side.answered(Tessaron::addEventListener("*", "tick", [](const Event&) {}));
        break;
    default:
        side.answered(Tessaron::removeEventListener(uri, static_cast<unsigned int>(side.below(100))));
        break;
    }
}

// A command through the JSON-RPC processor, with the same kinds of targets as the other calls.
void jsonRpcCommand(Side& side) {
    const std::string target = side.chance(0.5) ? side.nodeURI() : std::string(side.slot().id);
    const std::string commands[] = {
        R"({"id":1,"method":"getValue","params":{"objectURI":")" + target + R"(","key":"title"}})",
        R"({"id":2,"method":"setValue","params":{"objectURI":")" + target + R"(","key":"title","value":"rpc"}})",
        R"({"id":3,"method":"callAction","params":{"objectURI":")" + target + R"(","actionName":"getState"}})",
        R"({"id":4,"method":"addEventListener","params":{"objectURI":")" + target + R"(","eventName":"tick"}})",
        R"({"id":5,"method":"removeEventListener","params":{"objectURI":")" + target + R"(","listenerID":)" +
            std::to_string(side.below(8)) + "}}",
        R"({"id":6,"method":"callAction","params":{"objectURI":"tessaron","actionName":"getNodeTypes"}})",
        R"({"id":7,"method":"getValue","params":{"objectURI":)",
    };
    const std::string& command = side.pick(commands);
    side.trace("json-rpc " + command);
    static_cast<void>(side.world.rpc->processCommand(command));
}


bool servesThreadOfItsOwn(const Slot& engine) {
    const std::string type = engine.type;
    return type == "WebSocket" || type == "Realtime";
}

// The WebSocket or Realtime engine made anew, with a random graph or, where that is refused (or
// not asked for), a ticking one, and mostly started: its Timer's ticks run the calls of its
// thread (the server's io thread, fed by the feeder, or the stream's), and a started WebSocket
// engine serves the graphs' WebSocket client nodes.
void makeServingEngine(Side& side, const Slot& engine, bool randomGraph) {
    static_cast<void>(Tessaron::destroyEngine(engine.id));
    bool made = false;
    if (randomGraph) {
        // A malformed graph throws.
        try {
            made = createEngine(side, engine, side.engineConfiguration(engine));
        } catch (const std::exception& exception) {
            side.world.thrown.fetch_add(1);
            side.trace(std::string("threw: ") + exception.what());
        }
    }
    if (!made) {
        made = createEngine(side, engine, side.engineConfiguration(engine, tickingGraph()));
    }
    if (made && (!randomGraph || side.chance(0.9))) {
        side.answered(Tessaron::callAction(engine.id, "start", {}));
        noteSocketPort(side, engine);
    }
}

// New engines with new random graphs everywhere, made while the listener sides hold still: the
// mix of node types stays wide when the kinds that destroy and replace are left out.
void reshuffle(Side& side) {
    World& world = side.world;
    // The listener sides call at least four fifths of the time, also where making engines is slow.
    const auto now = std::chrono::steady_clock::now();
    if (now - world.lastReshuffle < std::max<std::chrono::steady_clock::duration>(500ms, 4 * world.lastReshuffleTook)) {
        return;
    }
    side.trace("reshuffle");
    world.quiet = true;
    while (world.inside.load() != 0) {
        std::this_thread::sleep_for(1ms);
    }
    for (const Slot& engine : slots) {
        // One engine's malformed graph throws; the others are made all the same.
        try {
            if (std::string(engine.id).rfind("tick", 0) == 0) {
                side.answered(Tessaron::setValue(engine.id, "graph", TSAny(side.randomGraph())));
            } else if (takesPart(world, engine) && servesThreadOfItsOwn(engine)) {
                makeServingEngine(side, engine, true);
            } else if (takesPart(world, engine)) {
                static_cast<void>(Tessaron::destroyEngine(engine.id));
                createEngine(side, engine);
            }
        } catch (const std::exception& exception) {
            world.thrown.fetch_add(1);
            side.trace(std::string("threw: ") + exception.what());
        }
    }
    world.quiet = false;
    world.lastReshuffle = std::chrono::steady_clock::now();
    world.lastReshuffleTook = world.lastReshuffle - now;
    side.trace("reshuffled in " + std::to_string(world.lastReshuffleTook / 1ms) + " ms");
}

enum class Sides { all, control, listeners };

struct CallKind {
    const char* name;
    unsigned int weight;
    void (*call)(Side& side);
    Sides sides = Sides::all;
};

const CallKind callKinds[] = {
    {"createEngine", 4, createEngine},
    {"destroyEngine", 2, destroyEngine},
    {"startStop", 3, startOrStopEngine},
    {"replaceGraph", 4, replaceGraph},
    {"editGraph", 8, editGraph},
    {"dataConnections", 3, addOrRemoveDataConnection},
    {"readState", 6, readState},
    {"nodeAction", 12, nodeAction},
    {"nodeValue", 12, nodeValue},
    {"engineValue", 4, engineValue},
    {"listeners", 5, addOrRemoveListener},
    {"render", 2, render},
    {"offlineFiles", 1, offlineFiles},
    {"manualBlock", 3, manualBlock, Sides::control},
    {"nestedBlock", 2, nestedBlock, Sides::listeners},
    {"root", 3, rootCall},
    {"invalid", 3, invalidCall},
    {"jsonRpc", 2, jsonRpcCommand},
    {"reshuffle", 1, reshuffle, Sides::control},
};

// One drawn call; a std::exception is an answer (malformed data throws), anything else a fault.
void randomCall(Side& side, bool controlSide);

void randomCall(SharedSide& shared) {
    const std::unique_lock<std::mutex> lock(shared.busy, std::try_to_lock);
    if (lock.owns_lock()) {
        randomCall(shared.side, false);
    }
}

void randomCall(Side& side, bool controlSide) {
    std::vector<const CallKind*> kinds;
    std::vector<unsigned int> weights;
    for (const CallKind& kind : callKinds) {
        const bool sideFits = kind.sides == Sides::all || (kind.sides == Sides::control) == controlSide;
        if (side.world.options.without.count(kind.name) == 0 && sideFits) {
            kinds.push_back(&kind);
            weights.push_back(kind.weight);
        }
    }
    if (kinds.empty()) {
        return;
    }
    const CallKind& kind = *kinds[std::discrete_distribution<std::size_t>(weights.begin(), weights.end())(side.random)];
    if (!controlSide) {
        side.world.inside.fetch_add(1);
        if (side.world.quiet.load()) {
            side.world.inside.fetch_sub(1);
            return;
        }
    }
    side.world.calls.fetch_add(1);
    side.calls.fetch_add(1);
    try {
        kind.call(side);
    } catch (const std::exception& exception) {
        side.world.thrown.fetch_add(1);
        side.trace(std::string("threw: ") + exception.what());
    } catch (...) {
        side.world.noteFault(std::string("something other than a std::exception left ") + kind.name);
    }
    if (!controlSide) {
        side.world.inside.fetch_sub(1);
    }
}

// A ticking graph for a ticker made again (at the start, after its destruction, or when a
// replaced graph of its has stopped ticking).
bool createTicker(const char* id) {
    static_cast<void>(Tessaron::destroyEngine(id));
    return Tessaron::createEngine({{"type", TSAny("Manual")},
                                   {"objectID", TSAny(id)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(tickingGraph())}})}})
        .isSuccess();
}

// Processes the ticker in a loop until the end: its Timer's ticks run the side's calls through
// the global listener.
void processTicker(World& world, const char* id, std::atomic<unsigned long>& ticks) {
    outerTicker = id;
    test::HostBlock input(test::HostLayout::Mono, 1, 256);
    test::HostBlock output(test::HostLayout::Mono, 1, 256);
    input.fill(0.25f);
    unsigned long lastTicks = 0;
    unsigned long quietBlocks = 0;
    while (!world.stopping.load()) {
        const bool processed = Tessaron::callAction(id, "process", test::blockParameters(&input, &output)).isSuccess();
        quietBlocks = ticks.load() == lastTicks ? quietBlocks + 1 : 0;
        lastTicks = ticks.load();
        if (!processed || quietBlocks > 200) {
            static_cast<void>(createTicker(id));
            quietBlocks = 0;
        }
    }
}

// A client of the WebSocket engine, so that its graph runs (and its Timer ticks) on the server's io
// thread: blocks of audio sent to whatever port the engine listened on last, reconnecting when the
// engine was made anew or stopped.
void feedSocketEngine(World& world) {
    const std::vector<float> block(256, 0.25f);
    while (!world.libraryCallsEnd.load()) {
        const int port = world.socketPort.load();
        try {
            if (port == 0) {
                throw std::runtime_error("not listening");
            }
            test::RawTcpClient client(port);
            client.send(test::upgradeRequest("/"));
            if (client.readUntil("\r\n\r\n", 2s).rfind("HTTP/1.1 101", 0) != 0) {
                throw std::runtime_error("refused");
            }
            while (!world.libraryCallsEnd.load() && !client.ended() && test::sendAudio(client, block)) {
                static_cast<void>(test::readServerFrame(client, 5ms));
            }
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
    }
}

void prepareFiles(World& world) {
    for (const char* folder : {"/user", "/output", "/system"}) {
        std::filesystem::create_directory(world.directory + folder);
    }
    struct Shape {
        const char* name;
        unsigned int channels;
        unsigned int frames;
        unsigned int rate;
    };
    const Shape shapes[] = {{"a.wav", 1, 2400, 48000}, {"b.wav", 2, 4410, 44100}, {"c.wav", 1, 160, 16000}};
    for (const Shape& shape : shapes) {
        test::writeRampWav(world.directory + "/user/" + shape.name, shape.channels, shape.frames, shape.rate);
        world.files.push_back(world.directory + "/user/" + shape.name);
        world.files.push_back(std::string("@user/") + shape.name);
    }
    world.files.push_back(world.directory + "/user/missing.wav");
}

// What a run holds, on the heap: the run that returns from main with its engines alive leaves it
// to the process's end, since the listener, the notification callback and the feeder go on using
// it while the statics are destroyed.
struct Run {
    Run(const Options& chosen, const std::string& directory)
        : options(chosen), world(options, directory), tickA(world, "tickA", options.seed * 3 + 0),
          tickB(world, "tickB", options.seed * 3 + 1), control(world, "control", options.seed * 3 + 2),
          // Seeds of their own past the three sides' (seed * 3 + 0..2).
          stream(world, "realtime", options.seed * 3 + 1000003), server(world, "socket", options.seed * 3 + 2000003),
          notifications(world, "json-rpc", options.seed * 3 + 3000003) {}

    const Options options;
    World world;
    Side tickA;
    Side tickB;
    Side control;
    SharedSide stream;
    SharedSide server;
    SharedSide notifications;
    std::atomic<unsigned long> ticksA{0};
    std::atomic<unsigned long> ticksB{0};
    unsigned int listener = 0;
    std::thread threadA;
    std::thread threadB;
    std::thread feeder;
    // Makes the engines with threads of their own anew (keepServing), with a side of its own.
    Side keeperSide{world, "keeper", options.seed * 3 + 4000003};
    std::thread keeper;
};

// An engine with a thread of its own is made anew, ticking, whenever that thread made no call for
// a quarter of a second (a call destroyed or stopped it, or left its graph without a Timer), as
// the tickers are, until the tickers stop: so every kind of thread makes calls, also where the
// sanitizers slow the calls and the reshuffles down.
void keepServing(Run& run) {
    struct Serving {
        const Slot& slot;
        const Side& side;
        unsigned long calls = 0;
    };
    std::vector<Serving> serving;
    for (const Slot& slot : slots) {
        if (servesThreadOfItsOwn(slot) && takesPart(run.world, slot)) {
            serving.push_back({slot, std::string(slot.type) == "WebSocket" ? run.server.side : run.stream.side});
        }
    }
    while (!run.world.stopping.load()) {
        std::this_thread::sleep_for(250ms);
        for (Serving& engine : serving) {
            const unsigned long calls = engine.side.calls.load();
            if (calls == engine.calls && !run.world.stopping.load()) {
                try {
                    makeServingEngine(run.keeperSide, engine.slot, false);
                } catch (const std::exception& exception) {
                    run.world.thrown.fetch_add(1);
                    run.keeperSide.trace(std::string("threw: ") + exception.what());
                }
            }
            engine.calls = calls;
        }
    }
}

// Reachable to the leak checker once main has returned.
Run* runLeftToTheExit = nullptr;

// The child's whole life: 0 when the run was clean, 1 when it could not be set up, 2 when something
// other than a std::exception left a call or a kind of thread made no call. Crashes and sanitizer
// reports end it otherwise. Returns with the library's threads still calling when the options ask
// for the exit with the engines alive.
int runStress(const Options& options, const std::string& directory) {
    auto run = std::make_unique<Run>(options, directory);
    World& world = run->world;
    prepareFiles(world);
    if (Tessaron::initialize({{"tempDirPath", TSAny(directory)},
                              {"userAssetsDirPath", TSAny(directory + "/user")},
                              {"systemAssetsDirPath", TSAny(directory + "/system")},
                              {"outputAssetsDirPath", TSAny(directory + "/output")}})
            .isError()) {
        return 1;
    }
    static_cast<void>(Tessaron::setValue("tessaron", "logLevel", TSAny("none")));
    world.rpc = std::make_unique<TessaronJSONRPC>();
    const Result<TSAny> types = Tessaron::callAction("tessaron", "getNodeTypes", {});
    if (types.isError()) {
        return 1;
    }
    for (const TSAny& record : TSAny::convert<TSAnyVector>(types.value())) {
        const TSAnyMap type = TSAny::convert<TSAnyMap>(record);
        if (options.without.count(TSAny::convert<std::string>(type.at("fqType"))) == 0) {
            world.nodeTypes.push_back(type);
        }
    }
    if (world.nodeTypes.empty() || !createTicker("tickA") || !createTicker("tickB")) {
        return 1;
    }
    // The engines with threads of their own start out ticking, so their threads make calls from the
    // start; the calls and the reshuffles make them anew and stop them later.
    for (const Slot& slot : slots) {
        if (servesThreadOfItsOwn(slot) && takesPart(world, slot)) {
            makeServingEngine(run->control, slot, false);
        }
    }

    // The notification thread gets every event of every object (a listener of the processor's for
    // "*"), and its callback makes calls now and then.
    if (world.rpc->processCommand(R"({"id":0,"method":"addEventListener","params":{"objectURI":"*","eventName":"*"}})")
            .find("\"result\"") == std::string::npos) {
        return 1;
    }
    Run& state = *run;
    world.rpc->setEventCallback([&state](const std::string&) {
        if (!state.world.libraryCallsEnd.load() && state.notifications.side.chance(0.2)) {
            randomCall(state.notifications);
        }
    });
    // One listener for every object: a replaced ticker graph's new Timer reaches it too.
    const Result<unsigned int> listener = Tessaron::addEventListener("*", "*", [&state](const Event& event) {
        if (event.eventName != "tick" || state.world.libraryCallsEnd.load()) {
            return;
        }
        if (event.objectURI == "tessaron.tickA.g.timer") {
            state.ticksA.fetch_add(1);
            randomCall(state.tickA, false);
        } else if (event.objectURI == "tessaron.tickB.g.timer") {
            state.ticksB.fetch_add(1);
            randomCall(state.tickB, false);
        } else if (event.objectURI == "tessaron.realtime.g.timer") {
            randomCall(state.stream); // on the stream's callback thread
        } else if (event.objectURI == "tessaron.socket.g.timer") {
            randomCall(state.server); // on the WebSocket engine's io thread
        } else if (event.objectURI == "tessaron.manual.g.timer" && outerTicker != nullptr &&
                   state.options.without.count("nestedBlock") == 0) {
            // "manual" runs inside a ticker's block: that ticker's block again, through another
            // engine's block.
            processOuterTicker(std::string(outerTicker) == "tickA" ? state.tickA : state.tickB, "through manual's block");
        }
    });
    if (listener.isError()) {
        return 1;
    }
    run->listener = listener.value();
    run->threadA = std::thread([&state] { processTicker(state.world, "tickA", state.ticksA); });
    run->threadB = std::thread([&state] { processTicker(state.world, "tickB", state.ticksB); });
    run->feeder = std::thread([&state] { feedSocketEngine(state.world); });
    run->keeper = std::thread([&state] { keepServing(state); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    while (std::chrono::steady_clock::now() < end) {
        randomCall(run->control, true);
    }
    world.stopping = true;
    run->threadA.join();
    run->threadB.join();
    run->keeper.join();
    const unsigned long byKind[] = {run->control.calls.load(),        run->tickA.calls.load(),
                                    run->tickB.calls.load(),          run->stream.side.calls.load(),
                                    run->server.side.calls.load(),    run->notifications.side.calls.load()};
    std::fprintf(stderr,
                 "seed %lu: %lu calls, %lu refused, %lu threw%s%s\n"
                 "  calls by thread: control %lu, tickA's blocks %lu, tickB's blocks %lu, the stream's callback %lu%s, "
                 "the socket's io thread %lu, the notification thread %lu\n",
                 options.seed, world.calls.load(), world.refused.load(), world.thrown.load(),
                 world.fault.empty() ? "" : "; fault: ", world.fault.c_str(), byKind[0], byKind[1], byKind[2],
                 byKind[3], options.realtime ? "" : " (no Realtime engine)", byKind[4], byKind[5]);
    // The premise: the three sides met (the tickers ticked and the control side called), and every
    // kind of thread made calls, the stream's when there is one.
    const bool allCalled = byKind[0] >= 10 && run->ticksA.load() >= 10 && run->ticksB.load() >= 10 &&
                           byKind[1] > 0 && byKind[2] > 0 &&
                           (byKind[3] > 0 || !options.realtime || options.without.count("Realtime") != 0) &&
                           (byKind[4] > 0 || options.without.count("WebSocket") != 0) && byKind[5] > 0;
    const int code = !allCalled || !world.fault.empty() ? 2 : 0;
    if (options.exitWithEngines) {
        // The listener, the notification callback and the feeder go on calling across the return.
        runLeftToTheExit = run.release();
        return code;
    }
    world.libraryCallsEnd = true;
    run->feeder.join();
    static_cast<void>(Tessaron::removeEventListener("*", run->listener));
    world.rpc.reset();
    // Whatever still runs in the library's threads leaves the sides alone from here.
    const std::lock_guard<std::mutex> streamDone(run->stream.busy);
    const std::lock_guard<std::mutex> serverDone(run->server.busy);
    for (const Slot& slot : slots) {
        static_cast<void>(Tessaron::destroyEngine(slot.id));
    }
    return code;
}

// The directory the run that starts the test binary again is given by its parent.
constexpr char directoryVariable[] = "TESSARON_STRESS_DIRECTORY";

// Runs the calls in a child process of its own and fails on its crash, report, hang or fault.
void runInChild(const Options& options) {
    // Sanitizers slow everything several times, and the destructions at the end wait for renders.
    const auto hangBound = std::chrono::duration<double>(options.seconds * 4 + 90);
    // Made and removed here: the run that returns from main leaves its engines writing in it.
    const test::TemporaryDirectory directory;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
#ifdef __SANITIZE_THREAD__
        if (options.exitWithEngines) {
            // The library joins no thread of an engine the host leaves alive at exit: a finished
            // one (a client node's whose connection ended) is a "thread leak" to ThreadSanitizer,
            // which is not what this run looks for. Its races and crashes still fail it.
            const std::string tsanOptions = environment("TSAN_OPTIONS", "") + ":report_thread_leaks=0";
            setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
            setenv("TESSARON_STRESS_EXIT", "1", 1);
            setenv("TESSARON_STRESS_EXITING_CHILD", "1", 1);
            setenv(directoryVariable, directory.path().c_str(), 1);
            const std::string filter = "--gtest_filter=TessaronFacadeStress.AProcessThatExitsWithItsEnginesAliveEndsClean";
            execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
            std::_Exit(1);
        }
#endif
        const int code = runStress(options, directory.path());
        if (options.exitWithEngines) {
            std::exit(code);
        }
        // Static destructors are not this child's to run: the parent's test runner owns them.
        std::_Exit(code);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + hangBound;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string rerun = "seed " + std::to_string(options.seed) + "; rerun with TESSARON_STRESS_SEED=" +
                              std::to_string(options.seed) + " TESSARON_STRESS_SECONDS=" +
                              environment("TESSARON_STRESS_SECONDS", "3") +
                              (options.exitWithEngines ? " TESSARON_STRESS_EXIT=1" : "") +
                              " (TESSARON_STRESS_TRACE=1 prints the calls)";
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the run hung; " << rerun;
    }
    ASSERT_EQ(ended, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the run crashed with signal " << WTERMSIG(status) << "; " << rerun;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not set up, 2: a fault or a kind of thread that made (almost) no "
                                         "calls, other: a sanitizer's report (see the output above); "
                                      << rerun;
}

TEST(TessaronFacadeStress, RandomCallsFromTwoListenersAndAControlThreadRunClean) { runInChild(Options()); }

// The same calls, then the child returns from main with every engine alive: a WebSocket engine
// serving its client, which goes on sending, deletions still handed off, and the listener of every
// object and the notification callback still calling the facade from the library's threads while
// the statics go.
TEST(TessaronFacadeStress, AProcessThatExitsWithItsEnginesAliveEndsClean) {
    Options options;
    options.exitWithEngines = true;
    if (environment("TESSARON_STRESS_EXITING_CHILD", "0") == "1") {
        // The child started again with its own sanitizer options.
        std::exit(runStress(options, environment(directoryVariable, "")));
    }
    runInChild(options);
}

} // namespace facadestress
} // namespace
} // namespace tessaron
