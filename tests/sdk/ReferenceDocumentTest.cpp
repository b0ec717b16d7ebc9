#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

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
#include <sstream>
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
