/*
 * Exercises the Origin check on two WebSocket audio endpoints: a WebSocketServerNode on its fixed
 * port and a started WebSocketAudioEngine. AudioSockets builds both, each allowing one origin. One
 * test connects a Python websockets client once per origin and reads the JSON verdict it prints.
 * Another checks how allowedOrigins is validated and normalized. The last loads a page from a
 * foreign origin in headless Chromium, served by a local Python http.server, and reads that
 * server's request log to learn what the page observed. Refusals are confirmed through captured
 * log lines; missing tools skip a test, or fail it when CI is set.
 */
#include "support/CapturingLogDestination.h"
#include "support/ChildProcess.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NodeHarness.h"
#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/engine/Engine.h"
#include "tessaron/engine/WebSocketAudioEngine.h"
#include "tessaron/nodes/network/WebSocketServerNode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Registers the SDK environment with gtest during static initialization, so it is set up before
// any test in this binary runs. The pointer exists only to force that call.
[[maybe_unused]] const auto* const audioSocketOriginsTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Debian's interpreter, which has the python3-websockets package (scripts/install-deps).
const std::string python = "/usr/bin/python3";
const std::string clients = std::string(TESSARON_EXAMPLES_DIR) + "/../tests/net/clients";
const std::string allowedOrigin = "http://studio.test:8080";

std::string readText(const std::string& path) {
    const std::vector<std::uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool available(const std::vector<std::string>& probe) {
    return test::runCommand(probe).exitCode == 0;
}

// This is a macro rather than a function because FAIL and GTEST_SKIP return from the enclosing
// test body. When CI is set in the environment, a missing tool fails the test instead of skipping
// it.
#define REQUIRE(probe, what)                                        \
    do {                                                            \
        if (!available(probe)) {                                    \
            if (std::getenv("CI") != nullptr) {                     \
                FAIL() << what << " is missing (scripts/install-deps)"; \
            }                                                       \
            GTEST_SKIP() << what << " is missing";                  \
        }                                                           \
    } while (false)

// in -> gain -> out
TSAnyMap gainGraph() {
    return TSAnyMap(R"({"objectID": "originGain", "nodes": [{"type": "Tessaron.Gain", "objectID": "gain"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "outputNode"}]})");
}

// Wraps each origin as a TSAny text inside a TSAnyVector, the list form that allowedOrigins takes.
// An empty list yields an empty vector.
TSAny origins(const std::vector<std::string>& list) {
    TSAnyVector values;
    for (const std::string& origin : list) {
        values.push_back(TSAny(origin));
    }
    return TSAny(values);
}

// The two audio sockets a page could reach, each allowing allowedOrigin: the WebSocketServer
// node on its fixed port, fed blocks while it runs, and a started WebSocket engine.
class AudioSockets {
public:
    // Members are initialized in declaration order: node, engine, feeding, then feeder. The thread
    // therefore starts only after the node it feeds exists and after feeding is already true.
    AudioSockets()
        : node(TSAnyMap{{"allowedOrigins", origins({allowedOrigin})}}),
          engine("originEngine", TSAnyMap{{"port", TSAny(0)},
                                          {"graph", TSAny(gainGraph())},
                                          {"allowedOrigins", origins({allowedOrigin})}}),
          feeder([this] {
              // Each pass hands the node one mono block of 480 samples at 0.25, then sleeps 10 ms.
              // This keeps audio available to broadcast until the destructor clears feeding.
              while (feeding) {
                  test::BusBlocks input({1}, 480);
                  input[0].samples[0].assign(480, 0.25f);
                  node.consume(input.bus(0));
                  std::this_thread::sleep_for(10ms);
              }
          }) {
        // The engine is configured with port 0, so engineUrl reads the port from the engine's live
        // 'port' value rather than from the configuration.
        EXPECT_TRUE(engine.callAction("start", {}).isSuccess());
    }
    // Clearing feeding before join lets the loop end within one 10 ms sleep. Only after that are
    // node and engine destroyed, so the thread never touches a destroyed node.
    ~AudioSockets() {
        feeding = false;
        feeder.join();
    }
    // The node's port is a static member of WebSocketServerNode, not a per-object value, so this
    // URL does not depend on which node is asked.
    std::string nodeUrl() const { return "ws://127.0.0.1:" + std::to_string(WebSocketServerNode::port) + "/"; }
    std::string engineUrl() {
        return "ws://127.0.0.1:" + std::to_string(TSAny::convert<unsigned int>(engine.getValue("port").value())) + "/";
    }

    WebSocketServerNode node;
    WebSocketAudioEngine engine;

private:
    std::atomic<bool> feeding{true};
    std::thread feeder;
};

// Clients we did not write (Python websockets): a program sends no Origin and is served as ever; a
// page's Origin is served only when allowed. Served, each hears audio: the node's broadcast, the
// engine's reply to its block of 480 floats.
TEST(AudioSocketOriginsFixedPortTest, UpgradesAreServedWithoutOriginOrFromAnAllowedOneAndRefusedOtherwise) {
    REQUIRE((std::vector<std::string>{python, "-c", "import websockets"}), "python3-websockets");
    test::CapturingLogDestination log(LogLevel::Warning);
    AudioSockets sockets;
    struct Case {
        const char* origin;
        int status;
    };
    // An empty origin is passed for a client that sends no Origin header. 101 is the
    // switching-protocols status and 403 a refusal. The 8081 row shows that the port is part of
    // the origin, and "null" is the literal text browsers send for opaque origins.
    const std::vector<Case> cases = {
        {"", 101},
        {"http://studio.test:8080", 101},
        {"http://evil.test:8080", 403},
        {"http://studio.test:8081", 403},
        {"null", 403},
    };
    for (const Case& c : cases) {
        for (const bool toEngine : {false, true}) {
            SCOPED_TRACE(std::string(toEngine ? "engine" : "node") + ", origin '" + c.origin + "'");
            // The script receives the URL, the origin and a count of floats to send. The engine
            // gets 480 and replies to that block; the node gets 0 and is heard through its
            // broadcast. The script prints a JSON object with "status" and "received".
            const test::CommandResult result =
                test::runCommand({python, clients + "/audio-socket.py", toEngine ? sockets.engineUrl() : sockets.nodeUrl(),
                                  c.origin, toEngine ? "480" : "0"});
            ASSERT_EQ(result.exitCode, 0) << result.standardOutput;
            const json outcome = json::parse(result.standardOutput);
            EXPECT_EQ(outcome["status"], c.status) << outcome;
            if (c.status == 101) {
                EXPECT_GT(outcome["received"].get<int>(), 0) << outcome;
            } else {
                EXPECT_TRUE(log.contains(std::string(toEngine ? "[WebSocketAudioEngine]" : "[WebSocketServerNode]") +
                                         " WebSocket upgrade refused for origin: " + c.origin));
            }
        }
    }
    // Once every client has finished, the engine reports no connected clients, so neither refused
    // nor served upgrades left a connection behind.
    EXPECT_FALSE(TSAny::convert<bool>(sockets.engine.getValue("hasConnectedClients").value()));
}

// The list is of texts or refused, before anything listens; the engine reads it back.
TEST(AudioSocketOriginsFixedPortTest, AllowedOriginsAreAListOfTexts) {
    const std::string notAList = "'allowedOrigins' must be a list of origins (texts such as \"http://studio.lan:8080\").";
    const std::vector<std::pair<TSAny, std::string>> refusals{
        {TSAny(std::string("http://studio.test:8080")), notAList},
        {TSAny(TSAnyVector{TSAny(1)}), notAList},
        {origins({"http://studio.test:8080/app"}), "'allowedOrigins': Allowed origin 'http://studio.test:8080/app' has a path"},
    };
    for (const auto& [bad, refusal] : refusals) {
        try {
            WebSocketServerNode node(TSAnyMap{{"allowedOrigins", bad}});
            ADD_FAILURE() << "the node took it";
        } catch (const std::invalid_argument& refused) {
            // rfind(refusal, 0) == 0 is a starts-with test: the message may carry more text after
            // the expected prefix.
            EXPECT_EQ(std::string(refused.what()).rfind(refusal, 0), 0U) << refused.what();
        }
        try {
            // The engine refuses the same lists with the same leading texts, thrown as
            // Engine::ConfigurationError from its constructor.
            WebSocketAudioEngine engine("badOrigins", TSAnyMap{{"port", TSAny(0)}, {"allowedOrigins", bad}});
            ADD_FAILURE() << "the engine took it";
        } catch (const Engine::ConfigurationError& refused) {
            EXPECT_EQ(std::string(refused.what()).rfind(refusal, 0), 0U) << refused.what();
        }
    }
    WebSocketAudioEngine engine("origins", TSAnyMap{{"port", TSAny(0)}});
    // With no allowedOrigins configured, the engine holds an empty list.
    EXPECT_EQ(TSAny::convert<TSAnyVector>(engine.getValue("allowedOrigins").value()).size(), 0u);
    // Through setValue a bare text, even "*", is refused as an error result rather than thrown.
    EXPECT_TRUE(engine.setValue("allowedOrigins", TSAny(std::string("*"))).isError());
    ASSERT_TRUE(engine.setValue("allowedOrigins", origins({allowedOrigin})).isSuccess());
    const TSAnyVector readBack = TSAny::convert<TSAnyVector>(engine.getValue("allowedOrigins").value());
    ASSERT_EQ(readBack.size(), 1u);
    EXPECT_EQ(TSAny::convert<std::string>(readBack[0]), allowedOrigin);
    // Read back as a browser sends it, which is what it is compared with.
    ASSERT_TRUE(engine.setValue("allowedOrigins", origins({"HTTP://[FD99:88::1]:80/"})).isSuccess());
    // Traced: the scheme and the IPv6 host are lowercased, the default http port 80 and the
    // trailing slash are dropped, and the brackets stay.
    EXPECT_EQ(TSAny::convert<std::string>(TSAny::convert<TSAnyVector>(engine.getValue("allowedOrigins").value())[0]),
              "http://[fd99:88::1]");
}

// A page from a foreign origin in a real browser (headless Chromium, the name mapped to this
// machine, where no browser check stands between two local origins) reaches neither socket.
TEST(AudioSocketOriginsFixedPortTest, APageFromAForeignOriginInChromiumReachesNeither) {
    REQUIRE((std::vector<std::string>{"sh", "-c", "command -v chromium"}), "chromium");
    test::CapturingLogDestination log(LogLevel::Debug);
    AudioSockets sockets;
    test::TemporaryDirectory site;
    test::TemporaryDirectory profile;
    // The page reports to its own server, whose log shows the request.
    const std::string page = "<!doctype html><script>\nfor (const url of ['" + sockets.nodeUrl() + "', '" +
                             sockets.engineUrl() + R"(']) {
  const socket = new WebSocket(url);
  socket.onopen = () => { socket.send(new Float32Array(480).fill(0.25)); fetch('/opened?' + url); };
  socket.onmessage = () => fetch('/heard?' + url);
  socket.onclose = () => fetch('/closed?' + url);
}
</script>)";
    ASSERT_TRUE(FileSystem::writeFile(site.file("page.html"), reinterpret_cast<const std::uint8_t*>(page.data()),
                                      page.size()));
    const std::string siteLog = site.file("server.log");
    // exec makes the shell replace itself with Python, so the child process is the server itself.
    // Port 0 lets the server pick a free port, and -u unbuffers output so the line naming that
    // port reaches the log file promptly.
    test::ChildProcess server({"sh", "-c", "exec " + python + " -u -m http.server --bind 127.0.0.1 --directory '" +
                                               site.path() + "' 0 >'" + siteLog + "' 2>&1"});
    std::smatch port;
    std::string serving;
    const std::regex servingOn("port ([0-9]+)");
    // Polls the log until http.server writes its serving line, capturing the chosen port in
    // port[1].
    ASSERT_TRUE(test::waitUntil([&] {
        serving = readText(siteLog);
        return std::regex_search(serving, port, servingOn);
    }));
    const std::string origin = "http://evil.example:" + port[1].str();
    test::ChildProcess browser({"chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--disable-background-networking", "--user-data-dir=" + profile.path(),
                                "--host-resolver-rules=MAP evil.example 127.0.0.1", origin + "/page.html"});
    const std::string nodeRefusal = "[WebSocketServerNode] WebSocket upgrade refused for origin: " + origin;
    const std::string engineRefusal = "[WebSocketAudioEngine] WebSocket upgrade refused for origin: " + origin;
    const auto closedBoth = [&] {
        const std::string requests = readText(siteLog);
        return requests.find("/closed?" + sockets.nodeUrl()) != std::string::npos &&
               requests.find("/closed?" + sockets.engineUrl()) != std::string::npos;
    };
    // Allows up to 60 s for the browser to start and for both upgrades to be refused.
    EXPECT_TRUE(test::waitUntil([&] { return log.contains(nodeRefusal) && log.contains(engineRefusal); }, 60s));
    // What the page saw of both, as its server logged it.
    EXPECT_TRUE(test::waitUntil(closedBoth, 30s)) << readText(siteLog);
    const std::string requests = readText(siteLog);
    EXPECT_EQ(requests.find("/opened?"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("/heard?"), std::string::npos) << requests;
    // Capturing at Debug level means onOpen lines would show had either side accepted the
    // connection.
    EXPECT_FALSE(log.contains("[WebSocketAudioEngine] onOpen"));
    EXPECT_FALSE(log.contains("[WebSocketServerNode] onOpen"));
}

} // namespace
} // namespace tessaron
