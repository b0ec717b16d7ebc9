/*
 * Tests the base Engine's own keys and actions. A ProbeEngine built directly on the base shows the
 * defaults, text storage for title and description, and the refusal of unknown keys. "isRunning",
 * "start" and "stop" appear in the property and action listings, but the base answers none of
 * them. RunningEngine shows them answered once a subclass overrides getValue and callAction.
 * getState is checked to carry "type" beside the object keys.
 */
#include "tessaron/engine/Engine.h"

#include "support/ProbeEngines.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

using test::errorOf;
using test::keysOf;
using test::mapOf;
using test::ProbeEngine;

// Reads a result's value as a string through TSAny's conversion; callers pass only results they
// expect to succeed.
std::string textOf(const Result<TSAny>& result) { return TSAny::convert<std::string>(result.value()); }

// Answers "isRunning" and carries out "start" and "stop" itself, as concrete engines do.
class RunningEngine : public Engine {
public:
    RunningEngine() : Engine("runner") {}

    // Only "isRunning" is answered here, from the running field; every other key goes to the base,
    // so title, type and description keep the base behaviour.
    Result<TSAny> getValue(const std::string& key) override {
        if (key == "isRunning") {
            return makeSuccessResult<TSAny>(TSAny(running));
        }
        return Engine::getValue(key);
    }
    // "start" sets running to true and "stop" sets it to false, each answering an empty TSAny;
    // getState and getProperties still reach the base, which is how the state at the end of the
    // isRunning test sees the overridden value.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override {
        if (actionName == "start" || actionName == "stop") {
            running = actionName == "start";
            return makeSuccessResult<TSAny>(TSAny());
        }
        return Engine::callAction(actionName, params);
    }

    // Stays false until "start" is called.
    bool running = false;
};

TEST(Engine, ANewEngineHasItsIDAndEmptyTypeTitleAndDescription) {
    // The object type is "engine" whatever ID is given, here "engine7".
    ProbeEngine engine("engine7", {});
    EXPECT_EQ(engine.getObjectID(), "engine7");
    EXPECT_EQ(engine.getObjectType(), "engine");
    // The streamed key names which of the three values failed.
    for (const char* key : {"type", "title", "description"}) {
        EXPECT_EQ(textOf(engine.getValue(key)), "") << key;
    }
}

TEST(Engine, TitleAndDescriptionStoreTextAndTypeIsWrittenAsAValue) {
    ProbeEngine engine("e", {});
    // The integer 5 given as title reads back as the text "5".
    ASSERT_TRUE(engine.setValue("title", TSAny(5)).isSuccess());
    ASSERT_TRUE(engine.setValue("description", TSAny("Main output")).isSuccess());
    ASSERT_TRUE(engine.setValue("type", TSAny("Tessaron.Manual")).isSuccess());
    EXPECT_EQ(textOf(engine.getValue("title")), "5");
    EXPECT_EQ(textOf(engine.getValue("description")), "Main output");
    EXPECT_EQ(textOf(engine.getValue("type")), "Tessaron.Manual");
    // A key the engine does not know is refused, and the message quotes that key.
    EXPECT_EQ(errorOf(engine.setValue("colour", TSAny("red"))), "Key `colour` is not a valid key.");
}

TEST(Engine, IsRunningIsDescribedButAnsweredOnlyByTheConcreteEngine) {
    ProbeEngine engine("e", {});
    // The base holds no value for "isRunning", refuses to write it, and implements neither "start"
    // nor "stop".
    EXPECT_EQ(errorOf(engine.getValue("isRunning")), "Property `isRunning` does not have a value.");
    EXPECT_EQ(errorOf(engine.setValue("isRunning", TSAny(true))), "Property `isRunning` is read-only.");
    EXPECT_EQ(errorOf(engine.callAction("start", {})), "Action `start` is not implemented.");
    EXPECT_EQ(errorOf(engine.callAction("stop", {})), "Action `stop` is not implemented.");

    // getProperties maps each property name to a descriptor map; the descriptor for "isRunning"
    // has a description and type but no "value" key, because the base answers none.
    const TSAnyMap isRunning = mapOf(mapOf(engine.callAction("getProperties", {}).value()).at("isRunning"));
    EXPECT_EQ(isRunning.get<std::string>("description"), "Indicates whether the engine is currently running.");
    EXPECT_EQ(isRunning.get<std::string>("type"), "boolean");
    EXPECT_FALSE(isRunning.hasKey("value"));
    const TSAnyMap actions = mapOf(engine.callAction("getActions", {}).value());
    EXPECT_EQ(mapOf(actions.at("start")).get<std::string>("description"), "Starts the engine.");
    EXPECT_EQ(mapOf(actions.at("stop")).get<std::string>("description"), "Stops the engine.");

    // The same key answered by a subclass: after "start", both getValue and getState's properties
    // read true.
    RunningEngine runner;
    ASSERT_TRUE(runner.callAction("start", {}).isSuccess());
    EXPECT_TRUE(TSAny::convert<bool>(runner.getValue("isRunning").value()));
    EXPECT_TRUE(mapOf(mapOf(runner.callAction("getState", {}).value()).at("properties")).get<bool>("isRunning"));
}

TEST(Engine, StateCarriesTheTypeBesideTheObjectKeys) {
    ProbeEngine engine("engine1", {});
    engine.setValue("type", TSAny("Tessaron.Manual"));
    // "type" is set as a value and the subtype separately, and the state reports each under its
    // own key.
    engine.setObjectSubtype("Tessaron.Manual");
    engine.setValue("title", TSAny("Render"));

    const TSAnyMap state = mapOf(engine.callAction("getState", {}).value());
    // Comparing the whole key list catches any added or dropped key, not just the presence of
    // "type".
    EXPECT_EQ(keysOf(state), (std::vector<std::string>{"configuration", "id", "objectID", "objectSubtype", "objectType",
                                                       "objectURI", "properties", "type"}));
    EXPECT_EQ(state.get<std::string>("type"), "Tessaron.Manual");
    EXPECT_EQ(state.get<std::string>("objectSubtype"), "Tessaron.Manual");
    const TSAnyMap properties = state.get<TSAnyMap>("properties");
    EXPECT_EQ(properties.get<std::string>("title"), "Render");
    // With no value for "isRunning", the base leaves it out of the state's properties while title
    // is present.
    EXPECT_FALSE(properties.hasKey("isRunning"));
}

} // namespace
} // namespace tessaron
