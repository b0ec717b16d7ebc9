#include "tessaron/nodes/transport/CounterNode.h"

#include "tessaron/core/EventEmitter.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const counterNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(CounterNode, EachChangeAnnouncesTheNewValue) {
    CounterNode counter;
    std::vector<std::string> announced;
    counter.addEventListener("valueChanged", [&](const std::string&, const TSAny& data) {
        announced.push_back(TSAnyMap::mapToJson(test::mapOf(data)));
    });
    for (const char* action : {"increment", "increment", "increment", "reset"}) {
        const Result<TSAny> result = counter.callAction(action, {});
        ASSERT_TRUE(result.isSuccess()) << action;
        EXPECT_EQ(result.value().type(), TSAnyType::None);
    }
    EXPECT_EQ(announced, (std::vector<std::string>{R"({"value":1})", R"({"value":2})", R"({"value":3})",
                                                    R"({"value":0})"}));
    EXPECT_EQ(TSAny::convert<int>(counter.getValue("value").value()), 0);
}

// The event's data is kept between changes: a listener that changes the counter again still
// reads the value it was given, while the change it made is announced with its own.
TEST(CounterNode, AListenerThatChangesTheCounterKeepsTheValueItWasGiven) {
    CounterNode counter;
    std::vector<std::string> announced;
    counter.addEventListener("valueChanged", [&](const std::string&, const TSAny& data) {
        const bool first = announced.empty();
        announced.push_back(TSAnyMap::mapToJson(test::mapOf(data)));
        if (first) {
            ASSERT_TRUE(counter.callAction("increment", {}).isSuccess());
            announced.push_back("after " + TSAnyMap::mapToJson(test::mapOf(data)));
        }
    });
    ASSERT_TRUE(counter.callAction("increment", {}).isSuccess());
    ASSERT_TRUE(counter.callAction("increment", {}).isSuccess());
    EXPECT_EQ(announced, (std::vector<std::string>{R"({"value":1})", R"({"value":2})", R"(after {"value":1})",
                                                    R"({"value":3})"}));
}

// A listener may have the counter's owner destroyed through runAfterEmissions, the way to destroy
// an emitter from its own event: the action touches nothing of the counter once the emission has
// ended (AddressSanitizer reports a write into the freed node).
TEST(CounterNode, AListenerMayHaveTheCounterDestroyedOnceItsEventEnds) {
    auto owner = std::make_unique<CounterNode>();
    CounterNode* counter = owner.get();
    counter->addEventListener("valueChanged", [&owner](const std::string&, const TSAny&) {
        EventEmitter::runAfterEmissions([&owner] { owner.reset(); });
    });
    EXPECT_TRUE(counter->callAction("increment", {}).isSuccess());
    EXPECT_EQ(owner, nullptr);
}

TEST(CounterNode, DescribesItsValueActionsAndEvent) {
    CounterNode counter(TSAnyMap{{"value", TSAny(5)}});  // the configuration is not read
    EXPECT_EQ(counter.getCount(), 0);
    EXPECT_EQ(counter.getNumberOfInputs(), 0u);
    EXPECT_EQ(counter.getNumberOfOutputs(), 0u);
    EXPECT_EQ(counter.getType(), "");
    EXPECT_EQ(test::errorOf(counter.setValue("value", TSAny(3))), "Property `value` is read-only.");

    const TSAnyMap actions = test::mapOf(counter.callAction("getActions", {}).value());
    EXPECT_EQ(test::keysOf(actions), (std::vector<std::string>{"increment", "reset"}));
    EXPECT_EQ(test::mapOf(actions.getAny("reset")).get<std::string>("description"), "Resets the counter to zero.");
    const TSAnyMap events = test::mapOf(counter.callAction("getEvents", {}).value());
    const TSAnyMap valueChanged = test::mapOf(events.getAny("valueChanged"));
    EXPECT_EQ(valueChanged.get<std::string>("description"), "Emitted when the counter value changes.");
    EXPECT_EQ(test::mapOf(test::mapOf(valueChanged.getAny("data")).getAny("value")).get<std::string>("type"), "int");
}

} // namespace
} // namespace tessaron
