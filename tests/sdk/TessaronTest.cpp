/*
 * Exercises the static Tessaron facade against an SDK initialized once for the whole executable.
 * It covers lifecycle calls, value and action calls addressed to engines by bare ID or by
 * "tessaron."-prefixed URI, and event listeners on single objects and on the wildcard "*". Engines
 * come from the fixture's probe engine set, and a test raises events by making a probe engine
 * emit, then checks what its listeners recorded. Error paths are checked by the returned message
 * and, through a capturing log destination, by what was or was not logged.
 */
#include "tessaron/sdk/Tessaron.h"

#include "tessaron/core/TessaronObjectStore.h"

#include "support/CapturingLogDestination.h"
#include "support/EventRecorder.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::errorOf;
using test::EventRecorder;
using test::mapOf;

// Registers the initializing environment at static initialization; googletest takes ownership of
// the environment object. The pointer is kept only so that the call runs. Because the SDK is
// initialized before any test, initialize() in the tests answers with the already-initialized
// error.
[[maybe_unused]] const auto* const tessaronTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Reads a result as text; used only on results the test expects to hold a value.
std::string textOf(const Result<TSAny>& result) { return TSAny::convert<std::string>(result.value()); }

// Wall-clock milliseconds since the epoch, used to bracket event timestamps, which the tests
// expect on the same clock and scale.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Fixture whose engines member is made afresh for each test. createEngine returns the new engine's
// bare ID, and engine() finds the probe behind an ID so that a test can make it emit.
class TessaronTest : public ::testing::Test {
protected:
    std::string createEngine() { return engines.create(); }

    static test::ProbeEngine& engine(const std::string& id) { return test::FacadeProbeEngines::get(id); }

    // Adds a listener that records into the recorder. A failure is reported as a non-fatal
    // expectation with the error text and yields 0, so the test carries on; listener IDs seen by
    // these tests start at 1.
    static unsigned int listen(const std::string& objectURI, const std::string& eventName,
                               const EventRecorder& recorder) {
        const Result<unsigned int> added = Tessaron::addEventListener(objectURI, eventName, recorder.callback());
        EXPECT_TRUE(added.isSuccess()) << errorOf(added);
        return added.isSuccess() ? added.value() : 0;
    }

    test::FacadeProbeEngines engines;
};

TEST_F(TessaronTest, LifecycleOperationsAnswerWhatTheRootAnswers) {
    // The environment has already initialized the SDK, so a second initialize fails with the
    // already-initialized message.
    EXPECT_EQ(Tessaron::initialize({}).error().message, "TessaronSDK has already been initialized.");
    EXPECT_TRUE(Tessaron::deinitialize().isSuccess());
    EXPECT_EQ(Tessaron::createEngine({{"type", TSAny("Nope")}}).error().message,
              "Could not create engine: Could not create engine with type \"Nope\".");
    EXPECT_EQ(errorOf(Tessaron::destroyEngine("ghost")), "Could not find engine with ID: ghost");

    const std::string id = createEngine();
    // destroyEngine accepts the full URI as well as a bare ID, and the engine's object is gone
    // from the store afterwards.
    EXPECT_TRUE(Tessaron::destroyEngine("tessaron." + id).isSuccess());
    EXPECT_FALSE(TessaronObjectStore::getInstance().findObjectByID(id).has_value());
}

// Every operation on an unknown URI answers with the same error text but logs its own message,
// made of a per-operation prefix followed by the URI.
TEST_F(TessaronTest, UnknownObjectsAreLoggedAndAnsweredWithTheTextGiven) {
    const std::string missing = "tessaron.nothing";
    const EventRecorder recorder;
    const std::vector<std::pair<std::string, std::function<std::string()>>> cases = {
        {"[Tessaron] Could not call action on unknown object with URI: ",
         [&] { return errorOf(Tessaron::callAction(missing, "start", {})); }},
        {"[Tessaron] Could not set value on unknown object with URI: ",
         [&] { return errorOf(Tessaron::setValue(missing, "title", TSAny("x"))); }},
        {"[Tessaron] Could not get value from unknown object with URI: ",
         [&] { return errorOf(Tessaron::getValue(missing, "title")); }},
        {"[Tessaron] Could not add event listener to unknown object with URI: ",
         [&] { return errorOf(Tessaron::addEventListener(missing, "tick", recorder.callback())); }},
        {"[Tessaron] Could not remove event listener from unknown object with URI: ",
         [&] { return errorOf(Tessaron::removeEventListener(missing, 1)); }},
    };
    for (const auto& [log, call] : cases) {
        // A fresh capture for each case, so each check sees only its own call's messages. Its
        // destructor puts the previous destination back at the end of the iteration.
        CapturingLogDestination capture(LogLevel::Error);
        EXPECT_EQ(call(), "Could not find object with URI: tessaron.nothing");
        EXPECT_EQ(capture.messages(), std::vector<std::string>{log + missing});
    }
}

// The engine is reached by bare ID for some calls and by URI for others, to show that both resolve
// to the same object. The root itself is addressed as "tessaron".
TEST_F(TessaronTest, ObjectOperationsReachAnEngineByIDAndByURIAndPassItsAnswersOn) {
    const std::string id = createEngine();
    const std::string uri = "tessaron." + id;

    EXPECT_TRUE(Tessaron::setValue(id, "title", TSAny("Main")).isSuccess());
    EXPECT_EQ(textOf(Tessaron::getValue(uri, "title")), "Main");
    // getState answers a map whose objectID is the bare ID, even when it is called by URI.
    EXPECT_EQ(mapOf(Tessaron::callAction(uri, "getState", {}).value()).get<std::string>("objectID"), id);
    EXPECT_EQ(errorOf(Tessaron::callAction(id, "start", {})), "Action `start` is not implemented.");
    EXPECT_EQ(errorOf(Tessaron::getValue(uri, "colour")), "Key `colour` is not a valid key.");
    EXPECT_EQ(textOf(Tessaron::getValue("tessaron", "versionName")), "1.0.0");
}

// A delivered event's objectURI is the text that listener was added with: the bare ID for one
// recorder and the full URI for the other, though both hear the same engine.
TEST_F(TessaronTest, AnEventCarriesTheObjectTextTheListenerWasAddedWith) {
    const std::string id = createEngine();
    const std::string uri = "tessaron." + id;
    const EventRecorder byID;
    const EventRecorder byURI;
    listen(id, "tick", byID);
    // The event name "*" on an object matches every event that object emits, so this recorder gets
    // both "tick" and "end".
    listen(uri, "*", byURI);

    // Each timestamp must fall within the milliseconds taken just before and just after the emits.
    const std::int64_t before = nowMillis();
    engine(id).emit("tick", TSAny(7));
    // An event emitted without data arrives with a None-typed payload.
    engine(id).emit("end");
    const std::int64_t after = nowMillis();

    ASSERT_EQ(byID.count(), 1u);
    const Event tick = byID.events()[0];
    EXPECT_EQ(tick.objectURI, id);
    EXPECT_EQ(tick.eventName, "tick");
    EXPECT_EQ(TSAny::convert<int>(tick.data), 7);
    EXPECT_GE(tick.timestamp, before);
    EXPECT_LE(tick.timestamp, after);

    const std::vector<Event> all = byURI.events();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].objectURI, uri);
    EXPECT_EQ(all[0].eventName, "tick");
    EXPECT_EQ(all[1].eventName, "end");
    EXPECT_EQ(all[1].data.type(), TSAnyType::None);
}

// Event IDs are numeric strings drawn from one sequence per delivery, not per emit. The first
// engine has two matching listeners and the second has one, so three emits give 2 + 1 + 2 = 5
// deliveries, with IDs start through start+4.
TEST_F(TessaronTest, EveryDeliveryDrawsTheNextEventIDAcrossObjectsAndListeners) {
    const std::string first = createEngine();
    const std::string second = createEngine();
    std::vector<Event> delivered;
    const auto collect = [&delivered](const Event& event) { delivered.push_back(event); };
    ASSERT_TRUE(Tessaron::addEventListener(first, "tick", collect).isSuccess());
    ASSERT_TRUE(Tessaron::addEventListener(first, "*", collect).isSuccess());
    ASSERT_TRUE(Tessaron::addEventListener(second, "tick", collect).isSuccess());

    engine(first).emit("tick");
    engine(second).emit("tick");
    engine(first).emit("tick");

    ASSERT_EQ(delivered.size(), 5u);
    // The starting ID depends on how many events earlier tests delivered, so only the steps from
    // it are checked.
    const unsigned long start = std::stoul(delivered[0].id);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].id, std::to_string(start + i));
    }
}

// Listener IDs are numbered per object from 1: the second listener on the first engine gets 2, and
// the first listener on the second engine gets 1 again.
TEST_F(TessaronTest, ListenerIDsCountPerObject) {
    const std::string first = createEngine();
    const std::string second = createEngine();
    const EventRecorder recorder;
    EXPECT_EQ(listen(first, "tick", recorder), 1u);
    EXPECT_EQ(listen(first, "*", recorder), 2u);
    EXPECT_EQ(listen(second, "end", recorder), 1u);
}

// The first removal uses the ID and the second uses the URI of the same object. The second fails
// and is logged at Error with the "[Tessaron] " prefix.
TEST_F(TessaronTest, ARemovedListenerIsNotCalledAndRemovingItAgainFails) {
    const std::string id = createEngine();
    const EventRecorder recorder;
    const unsigned int listenerID = listen(id, "tick", recorder);

    EXPECT_TRUE(Tessaron::removeEventListener(id, listenerID).isSuccess());
    engine(id).emit("tick");
    EXPECT_EQ(recorder.count(), 0u);

    CapturingLogDestination capture(LogLevel::Error);
    const std::string expected = "Could not remove listener with ID: " + std::to_string(listenerID);
    EXPECT_EQ(errorOf(Tessaron::removeEventListener("tessaron." + id, listenerID)), expected);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"[Tessaron] " + expected});
}

// listenerID is captured by reference and assigned once addEventListener returns, so the callback
// reads the real ID when it runs. Removal from inside the callback must take effect before the
// second emit, which leaves one call.
TEST_F(TessaronTest, AListenerMayRemoveItselfWhileItIsCalled) {
    const std::string id = createEngine();
    unsigned int listenerID = 0;
    int calls = 0;
    listenerID = Tessaron::addEventListener(id, "tick", [&](const Event&) {
                     ++calls;
                     EXPECT_TRUE(Tessaron::removeEventListener(id, listenerID).isSuccess());
                 }).value();
    engine(id).emit("tick");
    engine(id).emit("tick");
    EXPECT_EQ(calls, 1);
}

// Global listeners ("*", "*") have their own ID sequence, consecutive across adds. A failed global
// removal is answered with an error but, unlike the per-object failures, logs nothing at Error.
TEST_F(TessaronTest, TheWildcardObjectNeedsTheWildcardEventAndGlobalIDsCountOnTheirOwn) {
    CapturingLogDestination capture(LogLevel::Error);
    const EventRecorder recorder;
    EXPECT_EQ(errorOf(Tessaron::addEventListener("*", "tick", recorder.callback())),
              "When using wildcard objectURI '*', eventName must also be '*'");

    const unsigned int first = listen("*", "*", recorder);
    const unsigned int second = listen("*", "*", recorder);
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(Tessaron::removeEventListener("*", first).isSuccess());
    EXPECT_TRUE(Tessaron::removeEventListener("*", second).isSuccess());
    EXPECT_EQ(errorOf(Tessaron::removeEventListener("*", second)),
              "Could not find global event listener with ID: " + std::to_string(second));
    EXPECT_TRUE(capture.messages().empty());
}

// A global listener added before an engine exists still hears that engine, and each emit reaches
// it once; the two deliveries take consecutive event IDs.
TEST_F(TessaronTest, AGlobalListenerHearsObjectsPresentAndCreatedLaterEachOnce) {
    const std::string present = createEngine();
    const EventRecorder recorder;
    const unsigned int listenerID = listen("*", "*", recorder);
    const std::string later = createEngine();

    engine(present).emit("tick", TSAny(1));
    engine(later).emit("level", TSAny(2));

    const std::vector<Event> events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].objectURI, "tessaron." + present);
    EXPECT_EQ(events[0].eventName, "tick");
    EXPECT_EQ(events[1].objectURI, "tessaron." + later);
    EXPECT_EQ(events[1].eventName, "level");
    EXPECT_EQ(TSAny::convert<int>(events[1].data), 2);
    EXPECT_EQ(std::stoul(events[1].id), std::stoul(events[0].id) + 1);
    // The SDK is shared by the whole process, so an unremoved global listener would stay
    // registered for later tests.
    EXPECT_TRUE(Tessaron::removeEventListener("*", listenerID).isSuccess());
}

// The store reports an engine destroyed through the root twice (explicitly, then from its
// destructor): the listener forgets it once, quietly, and its removal touches only live objects.
TEST_F(TessaronTest, AGlobalListenerForgetsADestroyedEngineAndIsRemovedCleanly) {
    const EventRecorder recorder;
    const unsigned int listenerID = listen("*", "*", recorder);
    const std::string doomed = createEngine();
    const std::string kept = createEngine();

    // Warnings and above are captured across the destruction, the later emit and the removal, and
    // none may appear.
    CapturingLogDestination capture(LogLevel::Warning);
    ASSERT_TRUE(Tessaron::destroyEngine(doomed).isSuccess());
    engine(kept).emit("tick");
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_TRUE(Tessaron::removeEventListener("*", listenerID).isSuccess());
    EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();

    // After removal, neither an existing engine's emit nor a newly created engine reaches the
    // recorder, so the count stays at the one tick.
    engine(kept).emit("tick");
    createEngine();
    EXPECT_EQ(recorder.count(), 1u);
}

// The global counterpart of self-removal: removal inside its own callback stops the second
// delivery.
TEST_F(TessaronTest, AGlobalListenerMayRemoveItselfWhileItIsCalled) {
    const std::string id = createEngine();
    unsigned int listenerID = 0;
    int calls = 0;
    listenerID = Tessaron::addEventListener("*", "*", [&](const Event&) {
                     ++calls;
                     EXPECT_TRUE(Tessaron::removeEventListener("*", listenerID).isSuccess());
                 }).value();
    engine(id).emit("tick");
    engine(id).emit("tick");
    EXPECT_EQ(calls, 1);
}

// At Trace level, routing an event to a global listener logs a line naming the event and the
// object's full URI.
TEST_F(TessaronTest, GlobalEventsAreTracedBeforeTheCallback) {
    const std::string id = createEngine();
    const EventRecorder recorder;
    const unsigned int listenerID = listen("*", "*", recorder);
    // The capture starts after the listener is added, so it records only what the emit logs.
    CapturingLogDestination capture(LogLevel::Trace);
    engine(id).emit("tick");
    EXPECT_TRUE(capture.contains("[Tessaron] Global event listener received event 'tick' from object 'tessaron." + id +
                                 "'"));
    Tessaron::removeEventListener("*", listenerID);
}

} // namespace
} // namespace tessaron
