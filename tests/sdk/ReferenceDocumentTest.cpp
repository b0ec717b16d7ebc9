#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/RampWav.h"
#include "support/Sox.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioGraph.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The user's reference (docs/reference.md) against the library: its graph is the example file,
// the example graphs render, and its command session gets exactly the replies it shows.
namespace tessaron {
namespace {

using nlohmann::json;

const auto* const referenceDocumentTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

const std::string examplesDirectory = TESSARON_EXAMPLES_DIR;
const std::string documentPath = examplesDirectory + "/../docs/reference.md";
const std::string sessionGraphPath = examplesDirectory + "/graphs/tone-and-ticks.json";

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> documentLines() {
    std::vector<std::string> lines;
    std::istringstream text(readText(documentPath));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The text after a marker that starts the line, or "" when the line does not start with it.
std::string after(const std::string& line, const std::string& marker) {
    return line.rfind(marker, 0) == 0 ? line.substr(marker.size()) : std::string();
}

const std::string sent = "\xE2\x86\x92 ";      // "→ "
const std::string received = "\xE2\x86\x90 ";  // "← "

// Notifications carry the time they were sent.
json withoutTimestamp(json message) {
    if (message.contains("params") && message["params"].is_object()) {
        message["params"].erase("timestamp");
    }
    return message;
}

TEST(ReferenceDocumentTest, TheCommandSessionGetsTheRepliesShown) {
    std::vector<std::string> answers;
    TessaronJSONRPC rpc;
    rpc.setEventCallback([&answers](const std::string& notification) { answers.push_back(notification); });

    std::vector<std::string> expected;
    int commands = 0;
    const auto compare = [&](const std::string& command) {
        ASSERT_EQ(answers.size(), expected.size()) << "after " << command;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(withoutTimestamp(json::parse(answers[i])), withoutTimestamp(json::parse(expected[i])))
                << "after " << command;
        }
    };
    std::string lastCommand;
    for (const std::string& line : documentLines()) {
        if (const std::string command = after(line, sent); !command.empty()) {
            if (commands > 0) {
                compare(lastCommand);
            }
            answers.clear();
            expected.clear();
            lastCommand = command;
            ++commands;
            // Notifications come while the command runs, the reply last.
            const std::string reply = rpc.processCommand(command);
            answers.push_back(reply);
        } else if (const std::string reply = after(line, received); !reply.empty()) {
            expected.push_back(reply);
        }
    }
    compare(lastCommand);
    EXPECT_GE(commands, 10);

    // The render the session asked for: two seconds of a 220 Hz tone at a quarter of full scale.
    const std::string output = test::InitializedSdkEnvironment::temporaryDirectory() + "/output/tone.wav";
    test::TemporaryDirectory scratch;
    const std::vector<float> samples = test::soxSamples(scratch, output);
    EXPECT_EQ(samples.size(), 96000u);
    const float peak = samples.empty() ? 0.0f : std::fabs(*std::max_element(samples.begin(), samples.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    }));
    EXPECT_NEAR(peak, 0.25f, 0.01f);
}

TEST(ReferenceDocumentTest, TheSessionAndTheDocumentShowTheExampleGraphFile) {
    const json file = json::parse(readText(sessionGraphPath));
    // The fenced JSON block of the document.
    std::string block;
    bool inBlock = false;
    for (const std::string& line : documentLines()) {
        if (line == "```json") {
            inBlock = true;
        } else if (inBlock && line == "```") {
            break;
        } else if (inBlock) {
            block += line + "\n";
        }
    }
    EXPECT_EQ(json::parse(block), file);
    // The graph the session creates its engine with (the session also sends a command that is not JSON).
    for (const std::string& line : documentLines()) {
        const json command = json::parse(after(line, sent), nullptr, false);
        if (command.is_object() && command["method"] == "createEngine") {
            EXPECT_EQ(command["params"]["config"]["configuration"]["graph"], file);
        }
    }
}

// The table of a graph's own actions names each action the graph answers that every object does
// not, and the session calls each of them (its replies checked above): an action the table
// leaves out is refused as unknown, and one it names is not.
TEST(ReferenceDocumentTest, TheGraphActionsTableIsWhatAGraphAnswersAndTheSessionCallsEach) {
    std::vector<std::string> documented;
    bool inSection = false;
    for (const std::string& line : documentLines()) {
        if (line.rfind("### ", 0) == 0) {
            inSection = line == "### A graph's own actions";
        } else if (const std::string row = after(line, "| `"); inSection && !row.empty()) {
            documented.push_back(row.substr(0, row.find('`')));
        }
    }
    std::vector<std::string> called;
    for (const std::string& line : documentLines()) {
        const json command = json::parse(after(line, sent), nullptr, false);
        if (command.is_object() && command["params"].value("objectURI", "") == "tessaron.render.tones") {
            called.push_back(command["params"]["actionName"]);
        }
    }
    std::sort(called.begin(), called.end());
    called.erase(std::unique(called.begin(), called.end()), called.end());
    std::vector<std::string> sortedDocumented = documented;
    std::sort(sortedDocumented.begin(), sortedDocumented.end());
    EXPECT_EQ(sortedDocumented, called);

    AudioGraph graph;
    const auto refusedAsUnknown = [&graph](const std::string& action) {
        try {
            const Result<TSAny> answer = graph.callAction(action, TSAnyMap());
            return answer.isError() && answer.error().message == "Action `" + action + "` is not a valid action.";
        } catch (const std::exception&) {
            return false;  // a missing parameter: the action exists
        }
    };
    // As the document says, getActions lists none of them.
    const TSAnyMap listed = TSAny::convert<TSAnyMap>(graph.callAction("getActions", TSAnyMap()).value());
    for (const std::string& action : documented) {
        EXPECT_FALSE(refusedAsUnknown(action)) << action;
        EXPECT_FALSE(listed.hasKey(action)) << action;
    }
    // Near misses of the documented names, and names other objects answer.
    for (const std::string action : {"add", "addNodes", "removeNodes", "connectNodes", "disconnectNodes",
                                     "addDataConnection", "removeDataConnection", "start", "stop", "process"}) {
        EXPECT_TRUE(refusedAsUnknown(action)) << action;
    }
}

// Every graph file the examples ship renders: its input buses (if any) get a ramp file and each
// output bus writes a file that is not silent.
TEST(ReferenceDocumentTest, EveryExampleGraphRenders) {
    const std::string assets = test::InitializedSdkEnvironment::temporaryDirectory();
    test::writeRampWav(assets + "/user/input.wav", 2, 4800, 48000);
    std::vector<std::string> graphs;
    for (const char* folder : {"", "/graphs"}) {
        for (const auto& entry : std::filesystem::directory_iterator(examplesDirectory + folder)) {
            if (entry.path().extension() == ".json") {
                graphs.push_back(entry.path().string());
            }
        }
    }
    ASSERT_GE(graphs.size(), 3u);
    test::TemporaryDirectory scratch;
    for (const std::string& path : graphs) {
        SCOPED_TRACE(path);
        const TSAnyMap graph = TSAnyMap::jsonToMap(readText(path));
        const unsigned int inputs = TSAnyMap::get<unsigned int>(graph, "numberOfInputs", 1u);
        const std::string name = std::filesystem::path(path).stem().string();
        TSAnyMap configuration{{"graph", TSAny(graph)},
                               {"sampleRate", TSAny(48000u)},
                               {"maxNumberOfSecondsToRender", TSAny(0.1)},
                               {"outputFiles", TSAny(TSAnyVector{TSAny(TSAnyMap{{"filePath", TSAny("@output/" + name + ".wav")},
                                                                                {"numberOfChannels", TSAny(2u)}})})}};
        if (inputs > 0) {
            configuration.set("inputFiles",
                              TSAny(TSAnyVector{TSAny(TSAnyMap{{"filePath", TSAny(assets + "/user/input.wav")}})}));
        }
        const Result<std::string> engine =
            Tessaron::createEngine({{"type", TSAny("Offline")}, {"configuration", TSAny(configuration)}});
        ASSERT_TRUE(engine.isSuccess()) << engine.error().message;
        const Result<TSAny> rendered = Tessaron::callAction(engine.value(), "process", TSAnyMap());
        EXPECT_TRUE(rendered.isSuccess()) << rendered.error().message;
        EXPECT_TRUE(Tessaron::destroyEngine(engine.value()).isSuccess());

        const std::vector<float> samples = test::soxSamples(scratch, assets + "/output/" + name + ".wav");
        EXPECT_FALSE(samples.empty());
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](float sample) { return sample != 0.0f; }));
    }
}

// What a call does on a failure: answers an error or throws, by which type. Outcomes are
// "error: <message>", "success" or "<exception type>: <what>".
std::string outcomeOf(const std::function<Result<TSAny>()>& call) {
    try {
        const Result<TSAny> result = call();
        return result.isError() ? "error: " + result.error().message : "success";
    } catch (const std::runtime_error& thrown) {
        return std::string("std::runtime_error: ") + thrown.what();
    } catch (const std::exception& thrown) {
        return std::string("another exception: ") + thrown.what();
    }
}

Result<TSAny> asAny(const Result<std::string>& result) {
    return result.isError() ? Result<TSAny>(result.error()) : Result<TSAny>(TSAny(result.value()));
}

Result<TSAny> asAny(const Result<void>& result) { return result.toAny(); }

// The documents' lines run together, so that a quoted message broken over two lines is found.
std::string flattened(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string single;
    for (const char c : text) {
        if (c != ' ' || single.empty() || single.back() != ' ') {
            single.push_back(c);
        }
    }
    return single;
}

// e: inputNode -> gain -> sub(inputNode -> innerGain -> outputNode) -> outputNode, with a timeline
// and a synchronized player beside them.
TSAnyMap documentedGraph(const std::string& extraNodes = "") {
    return TSAnyMap::jsonToMap(R"({"objectID": "g", "nodes": [
        {"type": "Tessaron.Gain", "objectID": "gain"},
        {"type": "Tessaron.Timeline", "objectID": "timeline"},
        {"type": "Tessaron.SynchronizedAudioPlayer", "objectID": "player"},)" + extraNodes + R"(
        {"type": "Tessaron.SubgraphProcessor", "objectID": "sub", "configuration": {"graph": {"objectID": "inner",
            "nodes": [{"type": "Tessaron.Gain", "objectID": "innerGain"}],
            "connections": [{"sourceNode": "inputNode", "destinationNode": "innerGain"},
                            {"sourceNode": "innerGain", "destinationNode": "outputNode"}]}}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "sub"},
                        {"sourceNode": "sub", "destinationNode": "outputNode"}]})");
}

Result<std::string> createManualEngine(const std::string& id, const TSAnyMap& graph) {
    return Tessaron::createEngine({{"type", TSAny("Tessaron.Manual")}, {"objectID", TSAny(id)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(graph)}})}});
}

// A graph of nodes "a" and "b" (Gains) with these connections.
TSAnyMap twoGains(const std::string& connections, const std::string& keys = "") {
    return TSAnyMap::jsonToMap(R"({"objectID": "g", )" + keys + R"("nodes": [
        {"type": "Tessaron.Gain", "objectID": "a"}, {"type": "Tessaron.Gain", "objectID": "b"}],
        "connections": [)" + connections + "]}");
}

// What the README and the reference say a failure does, held to the code: the documented texts
// are the code's, graphs that cannot be built throw, and action parameters are answered.
TEST(ReferenceDocumentTest, WhatThrowsAndWhatAnswersAnErrorIsWhatTheDocumentsSay) {
    const std::string documents =
        flattened(readText(documentPath) + " " + readText(examplesDirectory + "/../README.md"));
    test::CapturingLogDestination warnings(LogLevel::Warning);
    ASSERT_TRUE(createManualEngine("e", documentedGraph()).isSuccess());
    // A subgraph's inner graph is made before its node has an ID: no warning about URIs for that.
    EXPECT_FALSE(warnings.contains("URI requested")) << "a subgraph warns about its URI";

    const auto engine = [](const char* id, TSAnyMap graph) {
        return [id, graph] { return asAny(createManualEngine(id, graph)); };
    };
    const auto action = [](const char* uri, const char* name, TSAnyMap params) {
        return [uri, name, params] { return Tessaron::callAction(uri, name, params); };
    };
    const std::string cannotConnect = "std::runtime_error: Could not create connection: Could not ";
    const struct {
        const char* name;
        std::function<Result<TSAny>()> call;
        std::string outcome;
        // The part of the outcome the documents quote, if any.
        std::string quoted;
    } cases[] = {
        // A graph that cannot be built throws from createEngine.
        {"an unknown node type",
         engine("unknown", TSAnyMap::jsonToMap(R"({"nodes": [{"type": "Tessaron.Gian", "objectID": "a"}]})")),
         "std::runtime_error: Could not add node to the audio graph: Could not create node: Could not create node "
         "with type \"Tessaron.Gian\".",
         ""},
        {"a connection to a missing node", engine("missing", twoGains(R"({"sourceNode": "a", "destinationNode": "c"})")),
         cannotConnect + "find destination node \"c\" in audio graph \"g\".", ""},
        {"a cycle",
         engine("cycle", twoGains(R"({"sourceNode": "a", "destinationNode": "b"}, {"sourceNode": "b", "destinationNode": "a"})")),
         cannotConnect + "connect node because the connection would make the audio graph cyclic.", ""},
        {"a bus count out of range", engine("wide", twoGains("", R"("numberOfOutputs": 65, )")),
         "std::runtime_error: Configuration key 'numberOfOutputs' must be between 0 and 64, got 65.", ""},
        // Caller's failures in actions are answered, naming what and where.
        {"a structure edit of a Manual engine's graph",
         action("tessaron.e.g", "addNode", {{"type", TSAny("Tessaron.Gain")}}),
         "error: Could not add node because the audio graph is running.",
         "Could not add node because the audio graph is running."},
        {"disconnect without bus indices",
         action("tessaron.e.g", "disconnect", {{"sourceNode", TSAny("gain")}, {"destinationNode", TSAny("sub")}}),
         "error: Missing 'sourceBusIndex' parameter in disconnect action.",
         "Missing 'sourceBusIndex' parameter in disconnect action."},
        {"a connection to a missing node", action("tessaron.e.g", "connect", {{"sourceNode", TSAny("gain")},
                                                                               {"destinationNode", TSAny("nobody")}}),
         "error: Could not find destination node \"nobody\" in audio graph \"g\".", ""},
        {"setPosition without position", action("tessaron.e.g.timeline", "setPosition", {}),
         "error: Missing 'position' parameter in setPosition action.",
         "Missing 'position' parameter in setPosition action."},
        {"loop with a mistyped flag", action("tessaron.e.g.timeline", "loop", {{"enabled", TSAny(TSAnyMap())}}),
         "error: Parameter 'enabled' of loop action must be a boolean.",
         "Parameter 'enabled' of loop action must be a boolean."},
        {"load without codec", action("tessaron.e.g.player", "load", {{"audioFilePath", TSAny("@user/a.wav")}}),
         "error: Missing 'codec' parameter in load action.", ""},
        {"a data connection path of another form",
         action("tessaron.e.g", "addConnection", {{"source", TSAny("timer/tick")},
                                                  {"destination", TSAny("gain/actions/getState")}}),
         "error: Could not read data connection source \"timer/tick\": it is \"<node>/events/<event>\".",
         "Could not read data connection source \"timer/tick\": it is \"<node>/events/<event>\"."},
        {"a data connection to an event the node does not list",
         action("tessaron.e.g", "addConnection", {{"source", TSAny("gain/events/nothing")},
                                                  {"destination", TSAny("timeline/actions/start")}}),
         "success", ""},
        // deinitialize frees nothing: the engine still answers, and initialize is refused.
        {"deinitialize", [] { return asAny(Tessaron::deinitialize()); }, "success", ""},
        {"initialize after deinitialize", [] { return asAny(Tessaron::initialize({})); },
         "error: TessaronSDK has already been initialized.", "TessaronSDK has already been initialized."},
        {"a node inside a subgraph, by its documented address",
         [] { return Tessaron::getValue("tessaron.e.g.sub.inner.innerGain", "gain"); }, "success", ""},
        // A Manual engine's host edits its structure with a whole new graph.
        {"a new graph for the Manual engine",
         [] {
             return asAny(Tessaron::setValue("e", "graph",
                                             TSAny(documentedGraph(R"({"type": "Tessaron.Gain", "objectID": "late"},)"))));
         },
         "success", ""},
        {"the new graph's node", [] { return Tessaron::getValue("tessaron.e.g.late", "gain"); }, "success", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeOf(c.call), c.outcome) << c.name;
        if (!c.quoted.empty()) {
            EXPECT_NE(documents.find(c.quoted), std::string::npos) << c.name << ": the documents no longer quote it";
        }
    }
    // Over JSON-RPC a throw is an error reply.
    TessaronJSONRPC rpc;
    const json reply = json::parse(rpc.processCommand(
        R"({"jsonrpc":"2.0","id":1,"method":"createEngine","params":{"config":{"type":"Tessaron.Manual",)"
        R"("configuration":{"graph":{"nodes":[{"type":"Tessaron.Gian"}]}}}}})"));
    EXPECT_NE(reply["error"]["message"].get<std::string>().find("Could not create node with type \"Tessaron.Gian\""),
              std::string::npos)
        << reply.dump();
}

// The README shows the first host as the examples build and the tests run it.
TEST(ReferenceDocumentTest, TheReadmeShowsTheFirstHostAsItIsBuilt) {
    const std::string readme = readText(examplesDirectory + "/../README.md");
    const std::string host = readText(examplesDirectory + "/first-host.cpp");
    ASSERT_FALSE(host.empty());
    EXPECT_NE(readme.find("```cpp\n" + host + "```\n"), std::string::npos)
        << "README.md no longer shows examples/first-host.cpp as it is";
}

} // namespace
} // namespace tessaron
