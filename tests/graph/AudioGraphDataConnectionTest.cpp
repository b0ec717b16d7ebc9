#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/Logger.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/transport/CounterNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"

#include "support/AllocationCounter.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/JsonRpcEventListener.h"
#include "support/PlanarBlock.h"
#include "support/TestNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const audioGraphDataConnectionTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::ActionTestNode;
using test::errorOf;

class AudioGraphDataConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::installTestNodeFactory(); }

    // Two action nodes "src" and "dst" in one graph.
    void SetUp() override {
        graph = std::make_unique<AudioGraph>();
        src = addActionNode("src");
        dst = addActionNode("dst");
    }

    ActionTestNode* addActionNode(const std::string& id) {
        const std::string added = graph->addNode(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Action")}}).value();
        return dynamic_cast<ActionTestNode*>(graph->getNodeByID(added));
    }

    std::unique_ptr<AudioGraph> graph;
    ActionTestNode* src = nullptr;
    ActionTestNode* dst = nullptr;
};

TEST_F(AudioGraphDataConnectionTest, EventDataIsShapedByTheActionsParameterDescription) {
    struct Case {
        const char* name;
        const char* action;
        TSAny data;
        TSAnyMap expected;
    };
    const Case cases[] = {
        // no data, no parameters: an empty map
        {"empty data", "noParams", TSAny(), TSAnyMap()},
        // named argument converted to the parameter's type
        {"int to float", "setFloat", TSAny(TSAnyMap{{"value", TSAny(3)}}), TSAnyMap{{"value", TSAny(3.0f)}}},
        // named argument of the right type passes unchanged
        {"int stays int", "setInt", TSAny(TSAnyMap{{"value", TSAny(3)}}), TSAnyMap{{"value", TSAny(3)}}},
        // a plain value becomes "data" and fills a required parameter of another name
        {"plain number", "setAmount", TSAny(7), TSAnyMap{{"amount", TSAny(7.0f)}}},
        // an argument that cannot be converted passes unchanged
        {"unconvertible", "setFloat", TSAny(TSAnyMap{{"value", TSAny("loud")}}), TSAnyMap{{"value", TSAny("loud")}}},
        // required parameters take the first argument of their type, else the first that converts;
        // optional ones are filled by name only; unmatched arguments are dropped
        {"mixed",
         "mixed",
         TSAny(TSAnyMap{{"a", TSAny("x")}, {"b", TSAny(2.5)}, {"enabled", TSAny("true")}, {"z", TSAny(true)}}),
         TSAnyMap{{"count", TSAny(2)}, {"enabled", TSAny(true)}, {"level", TSAny(2.5)}}},
        // no parameter descriptions: nothing is passed, whatever the event carried
        {"no parameters", "noParams", TSAny(TSAnyMap{{"value", TSAny(1)}}), TSAnyMap()},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(graph->addConnection("src", "dst", "tick", c.action).isSuccess()) << c.name;
        src->fire("tick", c.data);
        const auto calls = dst->calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].first, c.action) << c.name;
        EXPECT_EQ(TSAnyMap::mapToJson(calls[0].second), TSAnyMap::mapToJson(c.expected)) << c.name;
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(calls[0].second.at(key).type(), value.type()) << c.name << " " << key;
        }
    }
}

TEST_F(AudioGraphDataConnectionTest, AddressesAreCheckedWithTheExactTexts) {
    const auto add = [this](const std::string& source, const std::string& destination) {
        return errorOf(graph->addConnection(TSAnyMap{{"source", TSAny(source)}, {"destination", TSAny(destination)}}));
    };
    EXPECT_EQ(add("src/actions/tick", "dst/actions/noParams"),
              "Source must be of type 'events' and destination of type 'actions'.");
    EXPECT_EQ(add("src/events/tick", "dst/events/noParams"),
              "Source must be of type 'events' and destination of type 'actions'.");
    EXPECT_EQ(add("nobody/events/tick", "dst/actions/noParams"), "Could not find source node with ID: nobody");
    EXPECT_EQ(add("src/events/tick", "nobody/actions/noParams"), "Could not find destination node with ID: nobody");
    EXPECT_EQ(errorOf(graph->addConnection(TSAnyMap{{"destination", TSAny("dst/actions/x")}})),
              "Could not read 'source' field from connection configuration");
    EXPECT_EQ(errorOf(graph->addConnection(TSAnyMap{{"source", TSAny("src/events/tick")},
                                                   {"destination", TSAny(TSAnyMap())}})),
              "Could not read 'destination' field from connection configuration");
    for (const char* source : {"src/events", "src", "/events/tick", "src/events/"}) {
        EXPECT_EQ(add(source, "dst/actions/noParams"),
                  "Could not read data connection source \"" + std::string(source) +
                      "\": it is \"<node>/events/<event>\".")
            << source;
    }
    EXPECT_EQ(add("src/events/tick", "dst/actions"),
              "Could not read data connection destination \"dst/actions\": it is \"<node>/actions/<action>\".");
    // segments after the name are ignored
    EXPECT_EQ(add("src/events/tick/extra", "dst/actions/noParams/extra"), "<success>");
}

TEST_F(AudioGraphDataConnectionTest, DuplicatesAreRefusedButAnotherActionIsANewConnection) {
    const Result<std::string> first = graph->addConnection("src", "dst", "tick", "noParams");
    ASSERT_TRUE(first.isSuccess());
    EXPECT_EQ(errorOf(graph->addConnection("src", "dst", "tick", "noParams")),
              "A data connection with the same source and destination already exists.");
    const Result<std::string> second = graph->addConnection("src", "dst", "tick", "setInt");
    ASSERT_TRUE(second.isSuccess());
    // IDs come from one process-wide counter
    EXPECT_EQ(first.value().rfind("connection", 0), 0u);
    EXPECT_EQ(std::stoi(second.value().substr(10)), std::stoi(first.value().substr(10)) + 1);
    AudioGraph other;
    other.addNode(TSAnyMap{{"id", TSAny("a")}, {"type", TSAny("Test.Action")}});
    EXPECT_EQ(other.addConnection("a", "a", "tick", "noParams").value(),
              "connection" + std::to_string(std::stoi(second.value().substr(10)) + 1));

    const TSAnyMap configuration = test::mapOf(graph->callAction("getConfiguration", TSAnyMap()).value());
    const TSAnyVector listed = TSAny::convert<TSAnyVector>(test::mapOf(configuration.at("dataConnections")).at("value"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(TSAnyMap::mapToJson(test::mapOf(listed[0])),
              TSAnyMap::mapToJson(TSAnyMap{{"id", TSAny(first.value())},
                                           {"source", TSAny("src/events/tick")},
                                           {"destination", TSAny("dst/actions/noParams")}}));
}

TEST_F(AudioGraphDataConnectionTest, RemovalStopsDelivery) {
    const std::string id = graph->addConnection("src", "dst", "tick", "noParams").value();
    src->fire("tick", TSAny());
    EXPECT_EQ(graph->removeConnection(id).isSuccess(), true);
    src->fire("tick", TSAny());
    EXPECT_EQ(dst->calls().size(), 1u);
    EXPECT_EQ(errorOf(graph->removeConnection(id)), "Could not find connection with ID: " + id);
}

TEST_F(AudioGraphDataConnectionTest, RemovingEitherNodeRemovesItsConnections) {
    // src.tick -> dst.noParams; dst removed: src keeps emitting into nothing
    graph->addConnection("src", "dst", "tick", "noParams");
    ASSERT_TRUE(graph->removeNode(*dst).isSuccess());
    src->fire("tick", TSAny());
    // a borrowed source keeps no listener after its own removal
    ActionTestNode borrowed;
    borrowed.setObjectID("borrowed");
    ASSERT_TRUE(graph->addNode(borrowed, false).isSuccess());
    graph->addConnection("borrowed", "src", "tick", "noParams");
    ASSERT_TRUE(graph->removeNode(borrowed).isSuccess());
    borrowed.fire("tick", TSAny());
    EXPECT_TRUE(src->calls().empty());
}

TEST_F(AudioGraphDataConnectionTest, ConnectionsFollowTheirNodesNotTheirIDs) {
    // two borrowed nodes share the ID "a/b"; the first one's tick -> dst.noParams
    ActionTestNode first;
    ActionTestNode second;
    first.setObjectID("a/b");
    second.setObjectID("a/b");
    ASSERT_TRUE(graph->addNode(first, false).isSuccess());
    ASSERT_TRUE(graph->addNode(second, false).isSuccess());
    const std::string id = graph->addConnection("a/b", "dst", "tick", "noParams").value();
    // removing the second "a/b" leaves the first one's connection in place
    ASSERT_TRUE(graph->removeNode(second).isSuccess());
    first.fire("tick", TSAny());
    EXPECT_EQ(dst->calls().size(), 1u);
    // and removing the connection takes the listener off the first node
    ASSERT_TRUE(graph->removeConnection(id).isSuccess());
    first.fire("tick", TSAny());
    EXPECT_EQ(dst->calls().size(), 1u);
    ASSERT_TRUE(graph->removeNode(first).isSuccess());
}

TEST_F(AudioGraphDataConnectionTest, DottedConnectionsBecomeDataConnectionsAndMissingNodesAreSkipped) {
    // timer.tick -> counter.increment, plus one naming a node that does not exist
    const auto action = [](const char* id) { return TSAny(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Action")}}); };
    AudioGraph built("g", TSAnyMap{{"nodes", TSAny(TSAnyVector{action("timer"), action("counter")})},
                                   {"connections", TSAny(TSAnyVector{
                                                       TSAny(TSAnyMap{{"sourceNode", TSAny("timer.tick")},
                                                                      {"destinationNode", TSAny("counter.increment")},
                                                                      {"sourceBusIndex", TSAny(9)}}),
                                                       TSAny(TSAnyMap{{"sourceNode", TSAny("ghost.tick")},
                                                                      {"destinationNode", TSAny("counter.increment")}}),
                                                       TSAny(TSAnyMap{{"sourceNode", TSAny("timer.tick")},
                                                                      {"destinationNode", TSAny("counter")}})})}});
    auto* timer = dynamic_cast<ActionTestNode*>(built.getNodeByID("timer"));
    auto* counter = dynamic_cast<ActionTestNode*>(built.getNodeByID("counter"));
    timer->fire("tick", TSAny());
    EXPECT_EQ(counter->getCount(), 1);
    const TSAnyMap configuration = test::mapOf(built.callAction("getConfiguration", TSAnyMap()).value());
    const TSAnyVector listed = TSAny::convert<TSAnyVector>(test::mapOf(configuration.at("dataConnections")).at("value"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(TSAny::convert<std::string>(test::mapOf(listed[0]).at("source")), "timer/events/tick");
    EXPECT_EQ(TSAny::convert<std::string>(test::mapOf(listed[0]).at("destination")), "counter/actions/increment");
    // a destination without a dot names both the node and the action
    EXPECT_EQ(TSAny::convert<std::string>(test::mapOf(listed[1]).at("destination")), "counter/actions/counter");
}

TEST_F(AudioGraphDataConnectionTest, DataConnectionsListFromConfigurationAreMade) {
    const auto action = [](const char* id) { return TSAny(TSAnyMap{{"id", TSAny(id)}, {"type", TSAny("Test.Action")}}); };
    test::CapturingLogDestination log(LogLevel::Debug);
    AudioGraph built("g", TSAnyMap{{"nodes", TSAny(TSAnyVector{action("a"), action("b")})},
                                   {"dataConnections", TSAny(TSAnyVector{TSAny(TSAnyMap{
                                                           {"source", TSAny("a/events/tick")},
                                                           {"destination", TSAny("b/actions/noParams")}})})}});
    EXPECT_TRUE(log.contains("[AudioGraphFactory] Creating 1 data connections"));
    EXPECT_TRUE(log.contains("[AudioGraphFactory] Processing data connection: a/events/tick -> b/actions/noParams"));
    dynamic_cast<ActionTestNode*>(built.getNodeByID("a"))->fire("tick", TSAny());
    EXPECT_EQ(dynamic_cast<ActionTestNode*>(built.getNodeByID("b"))->calls().size(), 1u);
}

TEST_F(AudioGraphDataConnectionTest, FailingAndThrowingActionsAreLoggedAndNeverReachTheEmitter) {
    graph->addConnection("src", "dst", "tick", "fail");
    graph->addConnection("src", "dst", "valueChanged", "throw");
    graph->addConnection("src", "dst", "other", "missingAction");
    test::CapturingLogDestination log(LogLevel::Error);
    EXPECT_NO_THROW(src->fire("tick", TSAny()));
    EXPECT_NO_THROW(src->fire("valueChanged", TSAny()));
    EXPECT_NO_THROW(src->fire("other", TSAny()));
    EXPECT_TRUE(log.contains("[AudioGraph] Could not call action 'fail' on audio node 'dst'. Refused on purpose."));
    EXPECT_TRUE(log.contains("[AudioGraph] Could not call action 'throw' on audio node 'dst'. Thrown on purpose."));
    EXPECT_TRUE(log.contains(
        "[AudioGraph] Could not call action 'missingAction' on audio node 'dst'. Action `missingAction` is not a valid "
        "action."));
}

TEST_F(AudioGraphDataConnectionTest, AConnectionThatLeadsBackToItselfIsNotReEntered) {
    // dst.valueChanged -> dst.increment: each increment emits valueChanged again
    graph->addConnection("dst", "dst", "valueChanged", "increment");
    test::CapturingLogDestination log(LogLevel::Warning);
    ASSERT_TRUE(dst->callAction("increment", TSAnyMap()).isSuccess());
    // the direct call, then one delivery; the nested delivery is skipped
    EXPECT_EQ(dst->getCount(), 2);
    EXPECT_TRUE(log.contains("[AudioGraph] Skipping data connection that re-entered itself: event 'valueChanged' -> "
                             "action 'increment'"));
}

TEST_F(AudioGraphDataConnectionTest, ALoopThroughTwoConnectionsIsCutTheSameWay) {
    // src.valueChanged -> dst.increment, dst.valueChanged -> src.increment
    graph->addConnection("src", "dst", "valueChanged", "increment");
    graph->addConnection("dst", "src", "valueChanged", "increment");
    ASSERT_TRUE(src->callAction("increment", TSAnyMap()).isSuccess());
    EXPECT_EQ(src->getCount(), 2);
    EXPECT_EQ(dst->getCount(), 1);
}

// Keeps a copy of the last arguments of each call; its actions cost the same allocations for the
// same arguments, so a delivery can be compared with a direct call.
class LastCallNode : public Node {
public:
    LastCallNode() : Node(0, 0) {
        const auto registerKeeping = [this](const char* name, const TSAnyMap& parameters) {
            registerAction(name, TSAnyMap{{description::key::parameters, TSAny(parameters)},
                                          {description::key::handler, TSAny([this](const TSAnyMap& params) {
                                               last = params;
                                               return makeSuccessResult<TSAny>(TSAny());
                                           })}});
        };
        const auto parameter = [](const char* type, bool isOptional) {
            return TSAny(TSAnyMap{{description::key::type, TSAny(type)},
                                  {description::key::isOptional, TSAny(isOptional)}});
        };
        registerKeeping("noParams", TSAnyMap());
        registerKeeping("setAmount", TSAnyMap{{"amount", parameter("float", false)}});
        registerKeeping("setData", TSAnyMap{{"data", parameter("int", false)}});
        registerKeeping("setFloat", TSAnyMap{{"value", parameter("float", false)}});
        registerKeeping("mixed", TSAnyMap{{"level", parameter("float", false)},
                                          {"count", parameter("int", false)},
                                          {"enabled", parameter("boolean", true)}});
        registerAction("setFinite",
                       TSAnyMap{{description::key::parameters, TSAny(TSAnyMap{{"value", parameter("float", false)}})},
                                {description::key::handler, TSAny([this](const TSAnyMap& params) {
                                     const Result<float> value = finiteNumberParameter<float>(params, "value", "setFinite");
                                     if (value.isError()) {
                                         return Result<TSAny>(value.error());
                                     }
                                     last = params;
                                     return makeSuccessResult<TSAny>(TSAny());
                                 })}});
    }

    // "unlisted" is answered without a description, as a Timeline answers its transport.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override {
        if (actionName == "unlisted") {
            last = params;
            return makeSuccessResult<TSAny>(TSAny());
        }
        return Node::callAction(actionName, params);
    }

    TSAnyMap last;
};

TEST_F(AudioGraphDataConnectionTest, DeliveringEmptyScalarTextOrMapDataAddsNoAllocationToTheActionsOwn) {
    // src.<event> -> keeper.<action>, one event per case
    auto* keeper = new LastCallNode;
    keeper->setObjectID("keeper");
    ASSERT_TRUE(graph->addNode(*keeper, true).isSuccess());
    struct Case {
        const char* action;
        TSAny data;
        TSAnyMap expected;
    };
    const Case cases[] = {
        {"noParams", TSAny(), TSAnyMap()},
        {"noParams", TSAny(2.5f), TSAnyMap()},
        {"setAmount", TSAny(), TSAnyMap()},  // nothing converts to a float
        {"setAmount", TSAny(7), TSAnyMap{{"amount", TSAny(7.0f)}}},
        {"setData", TSAny(true), TSAnyMap{{"data", TSAny(true)}}},  // no conversion: passed unchanged
        {"setData", TSAny(4.0f), TSAnyMap{{"data", TSAny(4)}}},
        // the double fills the float parameter unchanged and converts for the int one
        {"mixed", TSAny(0.25), TSAnyMap{{"count", TSAny(0)}, {"level", TSAny(0.25)}}},
        // an action the destination does not describe takes the event's map as it is, other data
        // as "data", each unconverted (the same text again costs nothing once delivered)
        {"unlisted", TSAny(), TSAnyMap{{"data", TSAny()}}},
        {"unlisted", TSAny(2.5f), TSAnyMap{{"data", TSAny(2.5f)}}},
        {"unlisted", TSAny(true), TSAnyMap{{"data", TSAny(true)}}},
        {"unlisted", TSAny("go"), TSAnyMap{{"data", TSAny("go")}}},
        {"unlisted", TSAny(TSAnyMap{{"position", TSAny(100)}, {"label", TSAny("intro")}}),
         TSAnyMap{{"position", TSAny(100)}, {"label", TSAny("intro")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + (" with " + TSAnyMap::mapToJson(TSAnyMap{{"data", c.data}})));
        const std::string event = std::string("on") + c.action;
        graph->addConnection("src", "keeper", event, c.action);
        src->fire(event, c.data);  // the first delivery may warm what the thread keeps
        keeper->last = TSAnyMap{{"stale", TSAny(1)}};
        test::AllocationCounter delivery;
        src->fire(event, c.data);
        const std::size_t deliveryCount = delivery.threadCount();
        EXPECT_EQ(TSAnyMap::mapToJson(keeper->last), TSAnyMap::mapToJson(c.expected));
        for (const auto& [key, value] : c.expected) {
            EXPECT_EQ(keeper->last.at(key).type(), value.type()) << key;
        }
        keeper->last = TSAnyMap{{"stale", TSAny(1)}};
        test::AllocationCounter direct;
        ASSERT_TRUE(keeper->callAction(c.action, c.expected).isSuccess());
        EXPECT_EQ(deliveryCount, direct.threadCount());
    }
}

TEST_F(AudioGraphDataConnectionTest, MapDataCostsNoMoreThanBuildingTheActionsArguments) {
    // src.tick -> keeper.setFloat, the event carrying {"value": 3}
    auto* keeper = new LastCallNode;
    keeper->setObjectID("keeper");
    ASSERT_TRUE(graph->addNode(*keeper, true).isSuccess());
    graph->addConnection("src", "keeper", "tick", "setFloat");
    const TSAny data(TSAnyMap{{"value", TSAny(3)}, {"ignored", TSAny("text")}});
    src->fire("tick", data);
    test::AllocationCounter delivery;
    src->fire("tick", data);
    const std::size_t deliveryCount = delivery.threadCount();
    EXPECT_EQ(TSAnyMap::mapToJson(keeper->last), R"({"value":3.0})");
    test::AllocationCounter direct;  // builds the arguments and calls
    const TSAnyMap arguments{{"value", TSAny(3.0f)}};
    ASSERT_TRUE(keeper->callAction("setFloat", arguments).isSuccess());
    EXPECT_LE(deliveryCount, direct.threadCount());
}

// Refusals are logged as a repeated warning is: the first with its reason, then the 10th, 100th...
// with the count. The others, and every one while nothing is logged, allocate nothing.
TEST_F(AudioGraphDataConnectionTest, RefusalsAreLoggedAsARepeatedWarningAndOtherwiseAllocateNothing) {
    // src.tick -> keeper.setFinite, which refuses NaN
    auto* keeper = new LastCallNode;
    keeper->setObjectID("keeper");
    ASSERT_TRUE(graph->addNode(*keeper, true).isSuccess());
    graph->addConnection("src", "keeper", "tick", "setFinite");
    const TSAny nan(std::numeric_limits<float>::quiet_NaN());
    const std::string report =
        "[AudioGraph] Could not call action 'setFinite' on audio node 'keeper'. Value for key 'value' must be a finite "
        "number.";
    test::CapturingLogDestination log(LogLevel::Error);
    Logger::setLogLevel(LogLevel::None);
    test::AllocationCounter allocations;
    for (int refusal = 1; refusal < 10; ++refusal) {
        src->fire("tick", nan);
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    Logger::setLogLevel(LogLevel::Error);
    src->fire("tick", nan);
    EXPECT_EQ(log.messages(), std::vector<std::string>{report + " (10 times so far)"});
    allocations.reset();
    for (int refusal = 11; refusal < 100; ++refusal) {
        src->fire("tick", nan);
    }
    EXPECT_EQ(allocations.threadCount(), 0u);
    src->fire("tick", nan);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{report + " (10 times so far)", report + " (100 times so far)"}));
    // A value it takes still arrives.
    src->fire("tick", TSAny(2.5f));
    EXPECT_EQ(TSAnyMap::mapToJson(keeper->last), R"({"value":2.5})");
}

TEST_F(AudioGraphDataConnectionTest, ARefusalInsideADeliveryThatWantsNoTextsIsLoggedWithItsReason) {
    // src.tick -> dst.emit (refused without an event to emit); dst.inner -> keeper.setFinite
    auto* keeper = new LastCallNode;
    keeper->setObjectID("keeper");
    ASSERT_TRUE(graph->addNode(*keeper, true).isSuccess());
    graph->addConnection("src", "dst", "tick", "emit");
    graph->addConnection("dst", "keeper", "inner", "setFinite");
    test::CapturingLogDestination log(LogLevel::Error);
    src->fire("tick", TSAny());
    ASSERT_EQ(log.messages().size(), 1u);
    // The outer delivery's next refusal would not be logged; the inner one's first would.
    src->fire("tick", TSAny(TSAnyMap{{"event", TSAny("inner")}}));
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[1],
              "[AudioGraph] Could not call action 'setFinite' on audio node 'keeper'. Missing 'value' parameter in "
              "setFinite action.");
}

// timeline(bus 0) -> outputNode, timeline(bus 1) -> timer (a tick every 480-frame block at
// 48 kHz); timer "tick" carrying eventData -> timeline.<action>.
std::unique_ptr<AudioGraph> startTimelineTickedByTimer(const std::string& eventData, const std::string& action) {
    return test::startGraph(R"({"nodes": [
            {"id": "timeline", "type": "Tessaron.Timeline", "config": {"numberOfOutputs": 2}},
            {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 10, "eventData": )" +
                            eventData + R"(}}],
          "connections": [
            {"sourceNode": "timeline", "sourceBusIndex": 0, "destinationNode": "outputNode"},
            {"sourceNode": "timeline", "sourceBusIndex": 1, "destinationNode": "timer"}],
          "dataConnections": [{"source": "timer/events/tick", "destination": "timeline/actions/)" +
                            action + R"("}]})");
}

TEST(AudioGraphDataConnection, ATimersTickThatTheTimelineRefusesCostsTheAudioThreadNothingOnceReported) {
    // startTimelineTickedByTimer: the timeline refuses the tick's data
    struct Case {
        const char* action;
        const char* eventData;
        const char* reason;
    };
    const Case cases[] = {
        {"setPosition", R"({"position": "abc"})", "Value for key 'position' must be a finite number."},
        {"setPosition", "5", "Missing 'position' parameter in setPosition action."},
        {"reverse", R"({"enabled": "maybe"})", "Parameter 'enabled' of reverse action must be a boolean."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.eventData);
        const auto graph = startTimelineTickedByTimer(c.eventData, c.action);
        test::CapturingLogDestination log(LogLevel::Error);
        test::PlanarBlock out(2, 480);
        ASSERT_TRUE(graph->processBuffer(nullptr, &out.buffer));  // negotiates, and ticks once
        const std::string report =
            std::string("[AudioGraph] Could not call action '") + c.action + "' on audio node 'timeline'. " + c.reason;
        EXPECT_EQ(log.messages(), std::vector<std::string>{report});
        // With logging off, as the host that reads no log: nothing, block after block.
        Logger::setLogLevel(LogLevel::None);
        test::AllocationCounter allocations;
        for (int b = 1; b < 50; ++b) {
            ASSERT_TRUE(graph->processBuffer(nullptr, &out.buffer));
        }
        EXPECT_EQ(allocations.threadCount(), 0u);
    }
}

TEST(AudioGraphDataConnection, ATimerTickReachesTheCounterWithoutAllocating) {
    // in -> timer (a tick every 480-frame block); timer "tick" -> counter "increment"
    const auto graph = test::startGraph(R"({"nodes": [
        {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 10}},
        {"id": "counter", "type": "Tessaron.Counter"}],
      "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}],
      "dataConnections": [{"source": "timer/events/tick", "destination": "counter/actions/increment"}]})");
    auto& counter = test::nodeOf<CounterNode>(*graph, "counter");
    test::PlanarBlock in(1, 480);
    ASSERT_TRUE(graph->processBuffer(&in.buffer, nullptr));  // negotiates, and ticks once
    // The action's answer (an empty value) and "valueChanged" allocate nothing on the audio thread.
    constexpr int ticks = 50;
    const auto allocationsOfTicks = [&] {
        test::AllocationCounter allocations;
        for (int b = 0; b < ticks; ++b) {
            EXPECT_TRUE(graph->processBuffer(&in.buffer, nullptr));
        }
        return allocations.threadCount();
    };
    EXPECT_EQ(allocationsOfTicks(), 0u);

    // A JSON-RPC client's listener takes the event without allocating, and hears {"value": n}.
    test::JsonRpcEventListener client;
    client.listen(counter.getURI(), "valueChanged");
    EXPECT_EQ(allocationsOfTicks(), 0u);
    EXPECT_EQ(counter.getCount(), 1 + 2 * ticks);
    const std::vector<std::string> heard = client.notifications();
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(ticks));
    for (int t = 0; t < ticks; ++t) {
        EXPECT_NE(heard[t].find(R"("data":{"value":)" + std::to_string(2 + ticks + t) + "}"), std::string::npos)
            << heard[t];
    }
}

TEST(AudioGraphDataConnection, ATimersTickDataDrivesTheTimelinesUnlistedTransportActions) {
    // startTimelineTickedByTimer. The timeline is seeked to 1 s and started before the first
    // block; each block moves it 480 frames (0.01 s).
    struct Case {
        const char* action;
        const char* eventData;
        double secondsAfterTenBlocks;
    };
    const Case cases[] = {
        // every tick seeks again: the last block starts at 100 s
        {"setPosition", R"({"position": 100})", 100.01},
        // from the second block on, a loop over frames 48960..49920 jumps back once a block reaches its end
        {"loop", R"({"enabled": true, "start": 1.02, "end": 1.04})", 1.02},
        // forward for the first block, backwards for the nine after it
        {"reverse", R"({"enabled": true})", 0.92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        const auto graph = startTimelineTickedByTimer(c.eventData, c.action);
        auto& timeline = test::nodeOf<TimelineNode>(*graph, "timeline");
        ASSERT_TRUE(timeline.callAction("setPosition", {{"position", TSAny(1.0)}}).isSuccess());
        ASSERT_TRUE(timeline.callAction("start", {}).isSuccess());
        test::CapturingLogDestination log(LogLevel::Error);
        test::PlanarBlock out(2, 480);
        for (int b = 0; b < 2; ++b) {  // the first blocks negotiate and warm the delivery
            ASSERT_TRUE(graph->processBuffer(nullptr, &out.buffer));
        }
        test::AllocationCounter allocations;
        for (int b = 2; b < 10; ++b) {
            ASSERT_TRUE(graph->processBuffer(nullptr, &out.buffer));
        }
        EXPECT_EQ(allocations.threadCount(), 0u);
        EXPECT_EQ(log.messages(), std::vector<std::string>());
        // Seconds read back from a whole number of frames: within half a frame.
        EXPECT_NEAR(TSAny::convert<double>(timeline.getValue("position").value()), c.secondsAfterTenBlocks,
                    0.5 / 48000.0);
    }
}

TEST_F(AudioGraphDataConnectionTest, DestroyingTheGraphTakesItsListenersOffBorrowedNodes) {
    // borrowed.tick -> owned.noParams; the graph (and owned) go away, borrowed stays
    ActionTestNode borrowed;
    borrowed.setObjectID("borrowed");
    {
        AudioGraph scoped;
        scoped.addNode(borrowed, false);
        scoped.addNode(TSAnyMap{{"id", TSAny("owned")}, {"type", TSAny("Test.Action")}});
        ASSERT_TRUE(scoped.addConnection("borrowed", "owned", "tick", "noParams").isSuccess());
    }
    EXPECT_NO_THROW(borrowed.fire("tick", TSAny()));
}

} // namespace
} // namespace tessaron
