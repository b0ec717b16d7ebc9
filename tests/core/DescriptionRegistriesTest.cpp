/*
 * Tests the four description registries. PropertyRegistry fills in name and readOnly and refuses
 * contradictory or misnamed descriptions without storing them. It reads a value from the stored
 * value, then the getter, then a value delegate, and writes only through a setter. ActionRegistry
 * gives its own error text for each missing or unusable handler before any handler runs. It and
 * EventRegistry list descriptions with the name added. ConfigurationRegistry takes values only for
 * registered keys and lists set values apart from the full configuration.
 */
#include "tessaron/core/ActionRegistry.h"
#include "tessaron/core/ConfigurationRegistry.h"
#include "tessaron/core/EventRegistry.h"
#include "tessaron/core/PropertyRegistry.h"
#include "tessaron/core/PropertyRegistryValueDelegate.h"
#include "tessaron/core/TSAnyVector.h"

#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::keysOf;
using test::mapOf;
using test::errorOf;

// Wraps a callable returning Result<TSAny>. The registries accept this shape as a getter, while
// ActionRegistry rejects it as a handler.
TSAny resultGetter(std::function<Result<TSAny>()> getter) { return TSAny(TSAny::ResultGetter(std::move(getter))); }
// Wraps a plain void setter; the read tests also use it as a getter of the wrong shape.
TSAny plainSetter(std::function<void(const TSAny&)> setter) { return TSAny(TSAny::Setter(std::move(setter))); }

TEST(PropertyRegistry, ReadOnlyIsDerivedFromTheSetterWhenNotGiven) {
    struct Case {
        const char* what;
        TSAnyMap description;
        bool readOnly;
    };
    // readOnly comes out false only when a setter is present or readOnly false is given; a bare
    // value or an empty description ends up read-only.
    const std::vector<Case> cases = {
        {"value only", TSAnyMap{{"value", TSAny(1)}}, true},
        {"nothing at all", TSAnyMap{}, true},
        {"setter only", TSAnyMap{{"setter", plainSetter([](const TSAny&) {})}}, false},
        {"readOnly false kept", TSAnyMap{{"readOnly", TSAny(false)}, {"value", TSAny(1)}}, false},
        {"readOnly true kept", TSAnyMap{{"readOnly", TSAny(true)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PropertyRegistry registry;
        registry.registerProperty("p", c.description);
        // The stored description always carries the key as its name, even when the description
        // gave none.
        const TSAnyMap stored = mapOf(registry.getPropertyDescription("p"));
        EXPECT_EQ(TSAny::convert<bool>(stored["readOnly"]), c.readOnly);
        EXPECT_EQ(TSAny::convert<std::string>(stored["name"]), "p");
    }
}

TEST(PropertyRegistry, ARefusedRegistrationStoresNothing) {
    PropertyRegistry registry;
    try {
        // Read-only together with a setter contradicts itself and throws invalid_argument.
        registry.registerProperty("gain", TSAnyMap{{"readOnly", TSAny(true)}, {"setter", plainSetter([](const TSAny&) {})}});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Property `gain` is marked as read-only but has a setter defined.");
    }
    try {
        // A name entry must equal the key it is registered under.
        registry.registerProperty("gain", TSAnyMap{{"name", TSAny("level")}});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Property key mismatch: expected 'gain', got 'level'");
    }
    // Neither refused call left an entry: hasProperty is false and the description read back is an
    // empty TSAny.
    EXPECT_FALSE(registry.hasProperty("gain"));
    EXPECT_EQ(registry.getPropertyDescription("gain").type(), TSAnyType::None);
}

TEST(PropertyRegistry, ReadsTakeTheValueThenTheGetterThenTheDelegate) {
    class Delegate : public PropertyRegistryValueDelegate {
    public:
        // Answers only "delegated" and refuses every other key; asked counts each time the
        // delegate is consulted.
        Result<TSAny> getValue(const std::string& key) override {
            ++asked;
            if (key == "delegated") {
                return makeSuccessResult<TSAny>(TSAny(7));
            }
            return makeErrorResult<TSAny>("delegate has no " + key);
        }
        int asked = 0;
    } delegate;

    int getterCalls = 0;
    PropertyRegistry registry;
    registry.setValueDelegate(&delegate);
    // A stored value wins over the getter, so this getter must never run, and getterCalls stays 0
    // to show it.
    registry.registerProperty("stored", TSAnyMap{{"value", TSAny(1)}, {"getter", resultGetter([&] {
                                                     ++getterCalls;
                                                     return makeSuccessResult<TSAny>(TSAny(2));
                                                 })}});
    // An empty TSAny still counts as a stored value and is returned as is, without reaching the
    // getter or the delegate.
    registry.registerProperty("emptyValue", TSAnyMap{{"value", TSAny()}});
    registry.registerProperty("resultGetter", TSAnyMap{{"getter", resultGetter([] { return makeSuccessResult<TSAny>(TSAny(3)); })}});
    registry.registerProperty("failingGetter", TSAnyMap{{"getter", resultGetter([] { return makeErrorResult<TSAny>("sensor offline"); })}});
    registry.registerProperty("plainGetter", TSAnyMap{{"getter", TSAny(TSAny::Getter([] { return TSAny(4); }))}});
    // A number stored as the getter is not callable, and the read fails instead of falling through
    // to the delegate.
    registry.registerProperty("numberGetter", TSAnyMap{{"getter", TSAny(5)}});
    // A setter-shaped callable under the getter key is rejected with the same not-callable text as
    // the number.
    registry.registerProperty("wrongShapeGetter", TSAnyMap{{"getter", plainSetter([](const TSAny&) {})}, {"readOnly", TSAny(false)}});
    // With neither value nor getter, these two fall through to the delegate, which answers the
    // first and refuses the second.
    registry.registerProperty("delegated", TSAnyMap{});
    registry.registerProperty("unanswered", TSAnyMap{});

    EXPECT_EQ(TSAny::convert<int>(registry.getValue("stored").value()), 1);
    EXPECT_EQ(getterCalls, 0);
    EXPECT_EQ(registry.getValue("emptyValue").value().type(), TSAnyType::None);
    EXPECT_EQ(TSAny::convert<int>(registry.getValue("resultGetter").value()), 3);
    EXPECT_EQ(errorOf(registry.getValue("failingGetter")), "sensor offline");
    EXPECT_EQ(TSAny::convert<int>(registry.getValue("plainGetter").value()), 4);
    EXPECT_EQ(errorOf(registry.getValue("numberGetter")), "Getter for property `numberGetter` is not callable.");
    EXPECT_EQ(errorOf(registry.getValue("wrongShapeGetter")), "Getter for property `wrongShapeGetter` is not callable.");
    EXPECT_EQ(TSAny::convert<int>(registry.getValue("delegated").value()), 7);
    // The delegate's own refusal text is replaced by the registry's no-value message.
    EXPECT_EQ(errorOf(registry.getValue("unanswered")), "Property `unanswered` does not have a value.");
    EXPECT_EQ(errorOf(registry.getValue("missing")), "Property `missing` does not exist.");
    // Only the two properties with no value and no getter reached the delegate; "missing" fails
    // before the delegate is asked.
    EXPECT_EQ(delegate.asked, 2);
}

TEST(PropertyRegistry, WritesCheckReadOnlyThenCallTheSetterAndNeverStoreAValue) {
    TSAny lastWritten;
    PropertyRegistry registry;
    // No setter and no readOnly entry, so this property is derived as read-only.
    registry.registerProperty("fixed", TSAnyMap{{"value", TSAny(1)}});
    // Writable by flag but with nothing to call, which gives the no-value-to-set error instead of
    // storing the value.
    registry.registerProperty("valueOnly", TSAnyMap{{"value", TSAny(1)}, {"readOnly", TSAny(false)}});
    registry.registerProperty("plain", TSAnyMap{{"value", TSAny(1)}, {"setter", plainSetter([&](const TSAny& v) { lastWritten = v; })}});
    // A ResultSetter can refuse a write, and its error text becomes the write's error; a plain
    // setter has no way to refuse.
    registry.registerProperty("checked", TSAnyMap{{"setter", TSAny(TSAny::ResultSetter([](const TSAny& v) {
                                                      return TSAny::convert<int>(v) < 0 ? makeErrorResult<void>("must not be negative")
                                                                                        : Result<void>();
                                                  }))}});
    registry.registerProperty("numberSetter", TSAnyMap{{"setter", TSAny(3)}});

    // Checks run in this order: existence, read-only, presence of a setter, callability, and then
    // the setter's own result.
    EXPECT_EQ(errorOf(registry.setValue("missing", TSAny(1))), "Property `missing` does not exist.");
    EXPECT_EQ(errorOf(registry.setValue("fixed", TSAny(2))), "Property `fixed` is read-only.");
    EXPECT_EQ(errorOf(registry.setValue("valueOnly", TSAny(2))), "Property `valueOnly` does not have a value to set.");
    EXPECT_EQ(errorOf(registry.setValue("numberSetter", TSAny(2))), "Setter for property `numberSetter` is not callable.");
    EXPECT_EQ(errorOf(registry.setValue("checked", TSAny(-1))), "must not be negative");
    EXPECT_TRUE(registry.setValue("checked", TSAny(1)).isSuccess());

    EXPECT_TRUE(registry.setValue("plain", TSAny(9)).isSuccess());
    EXPECT_EQ(TSAny::convert<int>(lastWritten), 9);
    // The setter received 9, but the stored value stays 1, because writes never update value.
    EXPECT_EQ(TSAny::convert<int>(registry.getValue("plain").value()), 1);
}

TEST(PropertyRegistry, ListingsDropCallablesAndShowReadableValuesOnly) {
    PropertyRegistry registry;
    registry.registerProperty("level", TSAnyMap{{"type", TSAny("float")},
                                                {"getter", resultGetter([] { return makeSuccessResult<TSAny>(TSAny(0.5)); })},
                                                {"setter", plainSetter([](const TSAny&) {})}});
    registry.registerProperty("broken", TSAnyMap{{"getter", resultGetter([] { return makeErrorResult<TSAny>("no"); })}});

    const TSAnyMap properties = registry.getProperties();
    // Getter and setter are left out of the listing; value appears because the getter succeeds,
    // here with 0.5.
    EXPECT_EQ(keysOf(mapOf(properties["level"])), (std::vector<std::string>{"name", "readOnly", "type", "value"}));
    EXPECT_EQ(TSAny::convert<double>(mapOf(properties["level"])["value"]), 0.5);
    // broken's getter fails, so its listing has no value key, and getPropertyValues leaves it out
    // altogether.
    EXPECT_EQ(keysOf(mapOf(properties["broken"])), (std::vector<std::string>{"name", "readOnly"}));
    EXPECT_EQ(keysOf(registry.getPropertyValues()), std::vector<std::string>{"level"});
}

TEST(PropertyRegistry, RegisteringANameAgainKeepsOnlyTheSecondDescription) {
    PropertyRegistry registry;
    registry.registerProperty("p", TSAnyMap{{"value", TSAny(1)}, {"unit", TSAny("dB")}});
    // Registering again replaces the whole description rather than merging it, so unit from the
    // first call is gone.
    registry.registerProperty("p", TSAnyMap{{"value", TSAny(2)}});
    EXPECT_EQ(TSAny::convert<int>(registry.getValue("p").value()), 2);
    EXPECT_FALSE(mapOf(registry.getPropertyDescription("p")).hasKey("unit"));
}

// The delegate hands the key back to the registry, as an override calling its base would.
TEST(PropertyRegistry, ADelegateComingBackForTheSameNameIsAskedOnlyOnce) {
    class ReturningDelegate : public PropertyRegistryValueDelegate {
    public:
        Result<TSAny> getValue(const std::string& key) override {
            ++asked;
            // Calls back into the registry for the same key. The registry must not ask the
            // delegate again here, or the two would recurse without end.
            return registry->getValue(key);
        }
        PropertyRegistry* registry = nullptr;
        int asked = 0;
    } delegate;
    PropertyRegistry registry;
    delegate.registry = &registry;
    registry.setValueDelegate(&delegate);
    registry.registerProperty("p", TSAnyMap{});

    // The nested read finds the key already being delegated and returns the no-value error, so
    // asked is 1 and not more.
    EXPECT_EQ(errorOf(registry.getValue("p")), "Property `p` does not have a value.");
    EXPECT_EQ(delegate.asked, 1);
    // The mark is gone afterwards: the next read asks again.
    EXPECT_EQ(errorOf(registry.getValue("p")), "Property `p` does not have a value.");
    EXPECT_EQ(delegate.asked, 2);
}

TEST(ActionRegistry, CallsFailWithTheirOwnTextsBeforeTheHandlerRuns) {
    ActionRegistry registry;
    registry.registerAction("noHandler", TSAnyMap{{"description", TSAny("Does nothing.")}});
    // A getter-shaped callable is not an ActionHandler and is rejected exactly like a number.
    registry.registerAction("wrongHandler", TSAnyMap{{"handler", resultGetter([] { return makeSuccessResult<TSAny>(TSAny()); })}});
    registry.registerAction("numberHandler", TSAnyMap{{"handler", TSAny(1)}});
    // The handler receives the call's parameter map, so x of 21 returns 42.
    registry.registerAction("double", TSAnyMap{{"handler", TSAny(TSAny::ActionHandler([](const TSAnyMap& params) {
                                                    return makeSuccessResult<TSAny>(TSAny(params.get<int>("x") * 2));
                                                }))}});
    registry.registerAction("refuse", TSAnyMap{{"handler", TSAny(TSAny::ActionHandler([](const TSAnyMap&) {
                                                    return makeErrorResult<TSAny>("not now");
                                                }))}});

    // Each failure is reported before any handler runs: an unknown name, no handler entry, then a
    // handler of the wrong type.
    EXPECT_EQ(errorOf(registry.callAction("missing", {})), "Action `missing` is not registered.");
    EXPECT_EQ(errorOf(registry.callAction("noHandler", {})), "Action `noHandler` is not implemented.");
    EXPECT_EQ(errorOf(registry.callAction("wrongHandler", {})), "Action `wrongHandler` handler is not callable.");
    EXPECT_EQ(errorOf(registry.callAction("numberHandler", {})), "Action `numberHandler` handler is not callable.");
    EXPECT_EQ(errorOf(registry.callAction("refuse", {})), "not now");
    EXPECT_EQ(TSAny::convert<int>(registry.callAction("double", TSAnyMap{{"x", TSAny(21)}}).value()), 42);
}

TEST(ActionRegistry, ListingAddsEmptyParametersAndNeverShowsTheHandler) {
    ActionRegistry registry;
    EXPECT_TRUE(registry.empty());
    registry.registerAction("start", TSAnyMap{{"description", TSAny("Starts.")},
                                              {"handler", TSAny(TSAny::ActionHandler([](const TSAnyMap&) {
                                                   return makeSuccessResult<TSAny>(TSAny());
                                               }))}});
    EXPECT_TRUE(registry.hasAction("start"));
    const TSAnyMap start = mapOf(registry.getActions()["start"]);
    // The listing adds name and an empty parameters map and never shows the handler.
    EXPECT_EQ(keysOf(start), (std::vector<std::string>{"description", "name", "parameters"}));
    EXPECT_TRUE(mapOf(start["parameters"]).empty());
}

TEST(DescriptionRegistries, NameMismatchesAreRefusedWithEachRegistrysText) {
    ActionRegistry actions;
    EventRegistry events;
    try {
        actions.registerAction("start", TSAnyMap{{"name", TSAny("stop")}});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        // Both registries throw invalid_argument with their own wording, and neither keeps the
        // refused entry.
        EXPECT_STREQ(error.what(), "Action name mismatch: expected 'start', got 'stop'");
    }
    try {
        events.registerEvent("tick", TSAnyMap{{"name", TSAny("tock")}});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Event name mismatch: expected 'tick', got 'tock'");
    }
    EXPECT_FALSE(actions.hasAction("start"));
    EXPECT_FALSE(events.hasEvent("tick"));
}

TEST(EventRegistry, ListsWholeDescriptionsWithTheirName) {
    EventRegistry registry;
    EXPECT_TRUE(registry.empty());
    registry.registerEvent("tick", TSAnyMap{{"description", TSAny("Every beat.")},
                                            {"data", TSAny(TSAnyMap{{"beat", TSAny(TSAnyMap{{"type", TSAny("int")}})}})}});
    const TSAnyMap tick = mapOf(registry.getEvents()["tick"]);
    // Event descriptions are listed whole, nested data included, with name added.
    EXPECT_EQ(keysOf(tick), (std::vector<std::string>{"data", "description", "name"}));
    EXPECT_EQ(TSAny::convert<std::string>(tick["name"]), "tick");
}

TEST(ConfigurationRegistry, ValuesNeedARegisteredKeyAndOnlySetValuesAreListed) {
    ConfigurationRegistry registry;
    try {
        // Setting a value before its key is registered throws runtime_error, unlike the
        // invalid_argument the other registries throw.
        registry.setConfigurationValue("bufferSize", TSAny(512));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Configuration key not found: bufferSize");
    }
    registry.registerConfiguration("bufferSize", TSAnyMap{{"type", TSAny("int")}});
    registry.registerConfiguration("sampleRate", TSAnyMap{{"type", TSAny("int")}});
    registry.setConfigurationValue("bufferSize", TSAny(512));

    // sampleRate was registered but never set, so it appears in getConfiguration but not in
    // getConfigurationValues.
    EXPECT_EQ(keysOf(registry.getConfigurationValues()), std::vector<std::string>{"bufferSize"});
    EXPECT_EQ(TSAny::convert<int>(registry.getConfigurationValues()["bufferSize"]), 512);
    const TSAnyMap all = registry.getConfiguration();
    EXPECT_EQ(keysOf(all), (std::vector<std::string>{"bufferSize", "sampleRate"}));
    // The full configuration shows the key's description with the set value added under value.
    EXPECT_EQ(keysOf(mapOf(all["bufferSize"])), (std::vector<std::string>{"type", "value"}));
}

} // namespace
} // namespace tessaron
