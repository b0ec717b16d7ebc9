// Listeners that clients of the control server open (a WebSocket engine's, a WebSocket server
// node's) bind only where the control server itself is reached; the host, in process, binds
// anywhere. Over the real server and a client we did not write.
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/NodeProcess.h"
#include "support/RunCommand.h"
#include "support/WsTestClient.h"

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tessaron {
namespace {

using nlohmann::json;

// The pointer is never read; registering the environment is what matters, and it initializes the
// SDK for every test in this file.
[[maybe_unused]] const auto* const tessaronWebSocketServerListenersTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// A one-channel graph that wires the input straight to the output; every WebSocket engine these
// tests create uses it.
const json passthrough = json::parse(R"({"numberOfInputs": 1, "numberOfOutputs": 1, "maxNumberOfChannels": 1,
    "connections": [{"sourceNode": "inputNode", "destinationNode": "outputNode"}]})");

// Drives the real server through a node ws process; each call waits for the next message, so
// requests go one at a time and all of them reuse id 1.
class ControlClient {
public:
    explicit ControlClient(const TessaronWebSocketServer& server)
        : client(*test::findNode(), "ws://127.0.0.1:" + std::to_string(server.getPort()) + "/") {
        // The node process reports "open" before any message, so the constructor consumes it and
        // later calls see only replies.
        EXPECT_EQ(client.nextEvent()["event"], "open");
    }
    json call(const std::string& method, const json& params) {
        client.sendText(json{{"id", 1}, {"method", method}, {"params", params}}.dump());
        const json event = client.nextEventOf("message");
        // An event without data, such as a close, is returned as it stands so that failing
        // assertions print it.
        return event.contains("data") ? json::parse(event["data"].get<std::string>()) : event;
    }
    json createWebSocketEngine(const std::string& id, const std::string& host) {
        return call("createEngine", {{"config", {{"type", "WebSocket"}, {"objectID", id},
                                                 {"configuration", {{"graph", passthrough}, {"host", host}, {"port", 0}}}}}});
    }
    json action(const std::string& target, const std::string& name) {
        return call("callAction", {{"objectURI", target}, {"actionName", name}, {"params", json::object()}});
    }

private:
    test::WsTestClient client;
};

// Gives an empty string for a successful reply, so an equality check against a message fails and
// find on it gives npos.
std::string errorOf(const json& reply) {
    return reply.contains("error") ? reply["error"]["message"].get<std::string>() : "";
}

// The HTTP status a WebSocket engine listening there answers a plain request with (404), or 0.
int statusAt(const std::string& address, const std::string& engine) {
    // The port is read in process through the SDK, because the engines are configured with port 0.
    const int port = TSAny::convert<int>(Tessaron::getValue(engine, "port").value());
    const std::string status = test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                                 "http://" + address + ":" + std::to_string(port) + "/"})
                                   .standardOutput;
    return std::atoi(status.c_str());
}

TEST(TessaronWebSocketServerListenersTest, AClientListensOnlyWhereItsServerIsReachedTheHostAnywhere) {
    TESSARON_REQUIRE_NODE();
    TessaronWebSocketServer server(0, {});
    server.start();
    ControlClient client(server);
    const std::string refusal = "Cannot listen on '0.0.0.0' for a network client: the control server listens on "
                                "127.0.0.1, so the listeners its clients open bind to a loopback address.";

    // Neither an engine's configuration nor a node in a graph opens a listener on every interface.
    EXPECT_EQ(errorOf(client.createWebSocketEngine("wide", "0.0.0.0")), "Could not create engine: " + refusal);
    // The same wide host, this time in a WebSocket server node inside a Manual engine's graph.
    const json nodeGraph = {{"numberOfInputs", 1}, {"numberOfOutputs", 0},
                            {"nodes", {{{"type", "Tessaron.WebSocketServer"}, {"objectID", "streamer"},
                                        {"configuration", {{"host", "0.0.0.0"}}}}}},
                            {"connections", {{{"sourceNode", "inputNode"}, {"destinationNode", "streamer"}}}}};
    const json node = client.call("createEngine",
                                  {{"config", {{"type", "Manual"}, {"objectID", "wideNode"}, {"configuration", {{"graph", nodeGraph}}}}}});
    // Checked with find, since the node's refusal arrives inside a longer engine-creation error.
    EXPECT_NE(errorOf(node).find(refusal), std::string::npos) << node;

    // Nor a host set later; the engine keeps the host it had and listens there.
    ASSERT_EQ(client.createWebSocketEngine("narrow", "127.0.0.1")["result"], "narrow");
    // The setValue is refused without changing the engine, as the getValue below confirms.
    EXPECT_EQ(errorOf(client.call("setValue", {{"objectURI", "narrow"}, {"key", "host"}, {"value", "0.0.0.0"}})),
              refusal);
    EXPECT_EQ(client.call("getValue", {{"objectURI", "narrow"}, {"key", "host"}})["result"], "127.0.0.1");
    EXPECT_TRUE(client.action("narrow", "start").contains("result"));
    EXPECT_EQ(statusAt("127.0.0.1", "narrow"), 404);
    EXPECT_EQ(statusAt("127.0.0.2", "narrow"), 0);
    EXPECT_TRUE(client.action("narrow", "stop").contains("result"));

    // A host the host in process set is started by the host only.
    ASSERT_TRUE(Tessaron::setValue("narrow", "host", TSAny("0.0.0.0")).isSuccess());
    // The client may not start an engine whose wide host came from the host; the refusal leaves it
    // stopped.
    EXPECT_EQ(errorOf(client.action("narrow", "start")), refusal);
    EXPECT_EQ(client.call("getValue", {{"objectURI", "narrow"}, {"key", "isRunning"}})["result"], false);
    // Started by the host, it listens on every interface and so answers at 127.0.0.2.
    ASSERT_TRUE(Tessaron::callAction("narrow", "start", {}).isSuccess());
    EXPECT_EQ(statusAt("127.0.0.2", "narrow"), 404);
    EXPECT_TRUE(Tessaron::destroyEngine("narrow").isSuccess());

    // The host creates what the client could not.
    const TSAnyMap configuration = TSAnyMap::jsonToMap(json{{"graph", passthrough}, {"host", "0.0.0.0"}, {"port", 0}}.dump());
    ASSERT_TRUE(Tessaron::createEngine({{"type", TSAny("WebSocket")}, {"objectID", TSAny("hostWide")},
                                        {"configuration", TSAny(configuration)}})
                    .isSuccess());
    ASSERT_TRUE(Tessaron::callAction("hostWide", "start", {}).isSuccess());
    EXPECT_EQ(statusAt("127.0.0.2", "hostWide"), 404);
    EXPECT_TRUE(Tessaron::destroyEngine("hostWide").isSuccess());
}

TEST(TessaronWebSocketServerListenersTest, AServerOnEveryInterfaceLetsItsClientsListenThereToo) {
    TESSARON_REQUIRE_NODE();
    ControlServerOptions options;
    // With the control server itself on every interface, its clients are allowed the same host.
    options.bindHost = "0.0.0.0";
    TessaronWebSocketServer server(0, {}, options);
    server.start();
    ControlClient client(server);
    ASSERT_EQ(client.createWebSocketEngine("everywhere", "0.0.0.0")["result"], "everywhere");
    EXPECT_TRUE(client.action("everywhere", "start").contains("result"));
    EXPECT_EQ(statusAt("127.0.0.2", "everywhere"), 404);
    EXPECT_TRUE(Tessaron::destroyEngine("everywhere").isSuccess());
}

} // namespace
} // namespace tessaron
