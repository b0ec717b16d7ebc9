/*
 * Exercises TessaronObject through its generic interface: the built-in actions getState,
 * getProperties, getActions, getEvents and getConfiguration are run through callAction, and the
 * maps they return are unwrapped with mapOf and keysOf and checked against expected key lists
 * written in alphabetical order. The tests cover which keys setValue accepts, how the URI and the
 * published URI follow the parent chain, how parent cycles are refused, and how a property without
 * a stored value is answered by the most derived getValue. A CapturingLogDestination at Warning
 * level records the warnings the object logs.
 */
#include "tessaron/core/TessaronObject.h"

#include "support/CapturingLogDestination.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::keysOf;
using test::mapOf;
using test::errorOf;

// Unwraps the result with value() without checking for success, so it is only used where getState
// is expected to succeed.
TSAnyMap stateOf(TessaronObject& object) { return mapOf(object.callAction("getState", {}).value()); }

// Captures the text by value and ignores the call's parameters, so each call succeeds with the
// same text and a test can tell which handler ran.
TSAny handlerAnswering(const std::string& text) {
    return TSAny(TSAny::ActionHandler([text](const TSAnyMap&) { return makeSuccessResult<TSAny>(TSAny(text)); }));
}

// Answers "answered" itself and hands every other key to the base, counting the calls per key.
class Probe : public TessaronObject {
public:
    Probe() : TessaronObject("probe") {}

    // Counts every call, including the second one that the base class makes back into this
    // override.
    Result<TSAny> getValue(const std::string& key) override {
        ++calls[key];
        if (key == "answered") {
            return makeSuccessResult<TSAny>(TSAny(11));
        }
        return TessaronObject::getValue(key);
    }

    std::map<std::string, int> calls;
};

// The log capture is created before the object, so the warning that getState raises while building
// objectURI without an ID is recorded.
TEST(TessaronObject, ABareObjectAnswersGetStateWithExactlyItsSevenKeys) {
    test::CapturingLogDestination log(LogLevel::Warning);
    TessaronObject object("x");
    const TSAnyMap state = stateOf(object);

    EXPECT_EQ(keysOf(state), (std::vector<std::string>{"configuration", "id", "objectID", "objectSubtype", "objectType",
                                                       "objectURI", "properties"}));
    EXPECT_TRUE(mapOf(state["configuration"]).empty());
    // With no ID set, all three of these come back as empty strings.
    for (const char* key : {"id", "objectID", "objectURI"}) {
        EXPECT_EQ(TSAny::convert<std::string>(state[key]), "") << key;
    }
    EXPECT_EQ(state["objectSubtype"].type(), TSAnyType::None);
    EXPECT_EQ(TSAny::convert<std::string>(state["objectType"]), "x");
    const TSAnyMap properties = mapOf(state["properties"]);
    // With nothing registered, only the two built-in read-only flags appear, and both are false.
    EXPECT_EQ(keysOf(properties), (std::vector<std::string>{"hasActions", "hasEvents"}));
    EXPECT_FALSE(TSAny::convert<bool>(properties["hasActions"]));
    EXPECT_FALSE(TSAny::convert<bool>(properties["hasEvents"]));
    // Exactly one warning is expected, and it comes from computing the URI for the state.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"[TessaronObject] URI requested but objectID is not set: the x "
                                                       "at the top of the URI \"\" has no ID."});
}

TEST(TessaronObject, BuiltInPropertiesListTheirDescriptionAndValueWithoutTheGetter) {
    TessaronObject object("x");
    const TSAnyMap hasActions = mapOf(mapOf(object.callAction("getProperties", {}).value())["hasActions"]);
    // The listing has no handler or getter entry, only the description fields plus the current
    // value.
    EXPECT_EQ(keysOf(hasActions), (std::vector<std::string>{"description", "name", "readOnly", "type", "value"}));
    EXPECT_EQ(TSAny::convert<std::string>(hasActions["description"]), "Whether the node has actions.");
    EXPECT_EQ(TSAny::convert<std::string>(hasActions["type"]), "boolean");
    EXPECT_TRUE(TSAny::convert<bool>(hasActions["readOnly"]));
    // The readOnly flag is enforced by setValue, not only reported.
    EXPECT_EQ(errorOf(object.setValue("hasEvents", TSAny(true))), "Property `hasEvents` is read-only.");
}

TEST(TessaronObject, RegisteredActionsAndEventsShowInTheirListingsAndFlags) {
    TessaronObject object("node");
    object.registerAction("start", TSAnyMap{{"description", TSAny("Starts.")}, {"handler", handlerAnswering("started")}});
    object.registerEvent("tick", TSAnyMap{{"description", TSAny("Every beat.")}});

    // Registering a single action or event is enough to turn the matching flag true.
    EXPECT_TRUE(TSAny::convert<bool>(object.getValue("hasActions").value()));
    EXPECT_TRUE(TSAny::convert<bool>(object.getValue("hasEvents").value()));
    // The registered handler is not listed, only description, name and parameters.
    EXPECT_EQ(keysOf(mapOf(mapOf(object.callAction("getActions", {}).value())["start"])),
              (std::vector<std::string>{"description", "name", "parameters"}));
    EXPECT_EQ(keysOf(mapOf(object.callAction("getEvents", {}).value())), std::vector<std::string>{"tick"});
    EXPECT_EQ(TSAny::convert<std::string>(object.callAction("start", {}).value()), "started");
}

TEST(TessaronObject, BuiltInActionsWinOverRegisteredActionsOfTheSameName) {
    TessaronObject object("node");
    object.setObjectID("n");
    object.registerAction("getState", TSAnyMap{{"handler", handlerAnswering("registered")}});
    // The built-in getState wins over the registered handler, so the reply is the state map and
    // not the string "registered".
    const TSAny state = object.callAction("getState", {}).value();
    ASSERT_EQ(state.type(), TSAnyType::Map);
    EXPECT_EQ(TSAny::convert<std::string>(mapOf(state)["objectID"]), "n");
    // An unregistered name is refused, while getState above was served by the built-in.
    EXPECT_EQ(errorOf(object.callAction("stop", {})), "Action `stop` is not a valid action.");
}

TEST(TessaronObject, OnlyObjectIDAndPropertiesCanBeWrittenAndTheURIIsNotAValue) {
    TessaronObject object("node");
    // objectType can be read but not written, and objectURI appears in getState but is not a key
    // for getValue.
    EXPECT_EQ(errorOf(object.setValue("objectType", TSAny("engine"))), "Key `objectType` is not a valid key.");
    EXPECT_EQ(errorOf(object.getValue("objectURI")), "Key `objectURI` is not a valid key.");
    EXPECT_EQ(errorOf(object.getValue("gain")), "Key `gain` is not a valid key.");
    EXPECT_EQ(TSAny::convert<std::string>(object.getValue("objectType").value()), "node");

    // setValue accepts a non-string ID, and 5 is stored as the string "5".
    EXPECT_TRUE(object.setValue("objectID", TSAny(5)).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(object.getValue("objectID").value()), "5");
}

// IDs are joined with '.' from the root down; a node without an ID still adds an empty last
// segment, which gives "tessaron.e.".
TEST(TessaronObject, URIsFollowTheParentChain) {
    TessaronObject root("tessaron");
    root.setObjectID("tessaron");
    TessaronObject engine("engine");
    engine.setObjectID("e");
    engine.setParentObject(&root);
    TessaronObject node("node");
    node.setParentObject(&engine);

    EXPECT_EQ(node.getURI(), "tessaron.e.");
    EXPECT_TRUE(node.setValue("objectID", TSAny("a")).isSuccess());
    EXPECT_EQ(node.getURI(), "tessaron.e.a");
    EXPECT_EQ(TSAny::convert<std::string>(stateOf(node)["objectURI"]), "tessaron.e.a");
    // The root's URI is its ID alone.
    EXPECT_EQ(root.getURI(), "tessaron");
}

// What listeners on audio threads read must follow renames and moves of any ancestor.
TEST(TessaronObject, ThePublishedURIFollowsEveryChangeOfTheChain) {
    // root -> engine -> node, and a graph the node moves to
    TessaronObject root("tessaron");
    root.setObjectID("tessaron");
    auto engine = std::make_unique<TessaronObject>("engine");
    engine->setObjectID("e");
    TessaronObject node("node");
    node.setObjectID("n");
    // Without a parent, the published URI is just the node's own ID.
    EXPECT_EQ(node.getPublishedURI(), "n");
    node.setParentObject(engine.get());
    // The engine gets its parent after the node is attached, and the node's published URI still
    // picks up the new ancestor.
    engine->setParentObject(&root);
    EXPECT_EQ(node.getPublishedURI(), "tessaron.e.n");
    // Renaming an ancestor through setValue updates its descendants' published URIs.
    ASSERT_TRUE(engine->setValue("objectID", TSAny("e2")).isSuccess());
    EXPECT_EQ(node.getPublishedURI(), "tessaron.e2.n");

    TessaronObject graph("graph");
    graph.setObjectID("g");
    graph.setParentObject(engine.get());
    node.setParentObject(&graph);
    // Moving the node under the graph adds the graph's ID to the chain: "tessaron.e2.g.n".
    EXPECT_EQ(node.getPublishedURI(), "tessaron.e2.g.n");
    EXPECT_EQ(node.getPublishedURI(), node.getURI());

    // A parent going first leaves its children without one rather than with a dangling one.
    engine.reset();
    // Destroying the engine clears the graph's parent, so the chain now starts at "g".
    EXPECT_EQ(graph.getParentObject(), nullptr);
    EXPECT_EQ(node.getPublishedURI(), "g.n");
    EXPECT_EQ(node.getURI(), "g.n");
}

TEST(TessaronObject, AnEmptyObjectIDIsRefusedAndTheRootKeepsItsName) {
    TessaronObject node("node");
    node.setObjectID("n1");
    // An empty ID is refused, and the earlier ID "n1" stays.
    EXPECT_EQ(errorOf(node.setValue("objectID", TSAny(""))), "Object ID cannot be empty.");
    EXPECT_EQ(node.getObjectID(), "n1");

    TessaronObject root("tessaron");
    root.setObjectID("tessaron");
    // For the object set up as root here, a different ID is refused, while setting the same ID
    // again succeeds.
    EXPECT_EQ(errorOf(root.setValue("objectID", TSAny("other"))), "The root object's ID 'tessaron' cannot be changed.");
    EXPECT_EQ(root.getObjectID(), "tessaron");
    EXPECT_TRUE(root.setValue("objectID", TSAny("tessaron")).isSuccess());
}

TEST(TessaronObject, AParentWhoseChainContainsTheObjectIsRefused) {
    // top -> middle -> bottom
    TessaronObject top("engine");
    top.setObjectID("top");
    TessaronObject middle("graph");
    middle.setObjectID("middle");
    middle.setParentObject(&top);
    TessaronObject bottom("node");
    bottom.setObjectID("bottom");
    bottom.setParentObject(&middle);

    test::CapturingLogDestination log(LogLevel::Warning);
    // Accepting bottom as top's parent would close the loop top -> middle -> bottom -> top, so the
    // call is refused and top stays without a parent.
    top.setParentObject(&bottom);
    // A self-parent is refused too, and middle keeps top as its parent; each refusal logs one
    // warning.
    middle.setParentObject(&middle);
    EXPECT_EQ(top.getParentObject(), nullptr);
    EXPECT_EQ(middle.getParentObject(), &top);
    EXPECT_EQ(log.messages().size(), 2u);
    EXPECT_TRUE(log.contains("[TessaronObject] Refusing parent with ID 'bottom' for object with ID 'top'"));
    // The chain is unchanged after both refusals.
    EXPECT_EQ(bottom.getURI(), "top.middle.bottom");
}

TEST(TessaronObject, SubtypeIsAbsentUntilSetAndCanBeCleared) {
    TessaronObject engine("engine");
    // The subtype is optional: unset, it reads as no value, and setting std::nullopt clears it
    // back to a None entry in the state.
    EXPECT_FALSE(engine.getObjectSubtype().has_value());
    engine.setObjectSubtype("Tessaron.Realtime");
    EXPECT_EQ(TSAny::convert<std::string>(stateOf(engine)["objectSubtype"]), "Tessaron.Realtime");
    engine.setObjectSubtype(std::nullopt);
    EXPECT_EQ(stateOf(engine)["objectSubtype"].type(), TSAnyType::None);
}

TEST(TessaronObject, PropertiesWithoutValueAreAnsweredByTheMostDerivedGetValue) {
    Probe probe;
    // Neither property is registered with a value, so answering it is left to the getValue chain.
    probe.registerProperty("answered", TSAnyMap{{"type", TSAny("int")}});
    probe.registerProperty("unanswered", TSAnyMap{{"type", TSAny("int")}});

    EXPECT_EQ(TSAny::convert<int>(probe.getValue("answered").value()), 11);
    // The override hands the key to the base, which asks the registry, whose delegate asks the
    // override once more; the second round ends at the registry.
    EXPECT_EQ(errorOf(probe.getValue("unanswered")), "Property `unanswered` does not have a value.");
    EXPECT_EQ(probe.calls["unanswered"], 2);

    // getProperties includes a value only where getValue produced one: 11 for answered, and no
    // value key for unanswered.
    const TSAnyMap properties = mapOf(probe.callAction("getProperties", {}).value());
    EXPECT_EQ(TSAny::convert<int>(mapOf(properties["answered"])["value"]), 11);
    EXPECT_FALSE(mapOf(properties["unanswered"]).hasKey("value"));
    const TSAnyMap stateProperties = mapOf(stateOf(probe)["properties"]);
    // The state lists only properties that produce a value, so unanswered is missing next to the
    // two built-ins.
    EXPECT_EQ(keysOf(stateProperties), (std::vector<std::string>{"answered", "hasActions", "hasEvents"}));
}

TEST(TessaronObject, ConfigurationValuesShowInTheStateAndWholeDescriptionsInGetConfiguration) {
    TessaronObject graph("graph");
    // Configuration entries are written with setConfigurationValue; setValue does not treat them
    // as keys.
    graph.registerConfiguration("bufferSize", TSAnyMap{{"type", TSAny("int")}});
    graph.registerConfiguration("sampleRate", TSAnyMap{{"type", TSAny("int")}});
    graph.setConfigurationValue("bufferSize", TSAny(256));
    EXPECT_EQ(errorOf(graph.setValue("bufferSize", TSAny(512))), "Key `bufferSize` is not a valid key.");

    const TSAnyMap configuration = mapOf(stateOf(graph)["configuration"]);
    // The state shows only configuration values that were set, so sampleRate is absent.
    EXPECT_EQ(keysOf(configuration), std::vector<std::string>{"bufferSize"});
    EXPECT_EQ(TSAny::convert<int>(configuration["bufferSize"]), 256);
    const TSAnyMap described = mapOf(graph.callAction("getConfiguration", {}).value());
    // getConfiguration returns each whole description and adds a value only where one was set.
    EXPECT_EQ(keysOf(mapOf(described["bufferSize"])), (std::vector<std::string>{"type", "value"}));
    EXPECT_EQ(keysOf(mapOf(described["sampleRate"])), std::vector<std::string>{"type"});
}

} // namespace
} // namespace tessaron
