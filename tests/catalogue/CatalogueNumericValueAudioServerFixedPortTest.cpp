/*
 * Checks that every numeric value the built-in catalogue takes refuses the same list of bad inputs
 * with a message naming the key, and leaves the earlier state as it was. The values checked are
 * listed properties, values answered outside the list, configuration keys and action parameters.
 * badValues supplies the bad inputs and refusalFor builds the expected text. readNumber, failureOf
 * and actionFailure turn a result, an exception or a state into a number or string that can be
 * compared. Finite values outside a declared range are written and read back to show they are
 * stored as given. Nodes are owned by unique_ptr or deleted at once. Engines are made through
 * Tessaron::createEngine and destroyed by their id.
 */
#include "support/BuiltInCatalogue.h"
#include "support/NodeHarness.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ValueInspection.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/StreamParameters.h"
#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Numbers given to the objects of the built-in catalogue: NaN, infinities and values that are no
// number are refused with the key named and change nothing; finite values outside a declared
// range are stored as given. Fixed ports: the WebSocket server node takes 12324. The Realtime
// engine looks for the system's devices when made, a client of the test script's JACK server.
namespace tessaron {
namespace {

// Registers the SDK environment with gtest for the whole program. The pointer is kept only so that
// the call runs during static initialization; gtest takes ownership of the environment.
[[maybe_unused]] const auto* const catalogueNumericValueFixedPortTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Float NaN and infinity. badValues also holds a double NaN, so the refusal is checked for both
// widths.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One bad input. name feeds SCOPED_TRACE, so a failure report says which value slipped through.
struct BadValue {
    const char* name;
    TSAny value;
};

// Built once, on first call, and shared by every test. The list holds non-finite floats and a
// non-finite double, strings (including ones that spell a non-finite number) and a map, eight
// entries in all.
const std::vector<BadValue>& badValues() {
    static const std::vector<BadValue> values = {
        {"NaN", TSAny(nan)},
        {"+Inf", TSAny(inf)},
        {"-Inf", TSAny(-inf)},
        {"double NaN", TSAny(std::numeric_limits<double>::quiet_NaN())},
        {"text x", TSAny("x")},
        {"text nan", TSAny("nan")},
        {"text -inf", TSAny("-inf")},
        {"map", TSAny(TSAnyMap{{"value", TSAny(1)}})},
    };
    return values;
}

// Most checks compare against this text exactly. The configuration test only searches for it
// inside a longer message.
std::string refusalFor(const std::string& key) { return "Value for key '" + key + "' must be a finite number."; }

// The value as a double for comparing before and after; nothing when it cannot be read.
std::optional<double> readNumber(TessaronObject& object, const std::string& key) {
    // A failed read yields nullopt. Before and after then compare equal when the key cannot be
    // read at all.
    const Result<TSAny> value = object.getValue(key);
    if (value.isError()) {
        return std::nullopt;
    }
    return TSAny::convert<double>(value.value());
}

// before is read once. After each refused write the value must read the same, so a refusal that
// still changed the value is caught.
void expectEveryBadValueRefused(TessaronObject& object, const std::string& key) {
    const std::optional<double> before = readNumber(object, key);
    for (const BadValue& bad : badValues()) {
        SCOPED_TRACE(bad.name);
        EXPECT_EQ(test::errorOf(object.setValue(key, bad.value)), refusalFor(key));
        EXPECT_EQ(readNumber(object, key), before);
    }
}

// A finite value outside the declared range, or nothing when the description declares none
// that can be exceeded.
std::optional<TSAny> outOfRange(const TSAnyMap& description, bool isFloat) {
    // max is tried first. If it is below 1e9, the result is max + 1.5 for a float or max + 1 for
    // an int; max 10 gives 11.5 or 11. A max of 1e9 or more counts as no reachable limit.
    if (const TSAny* max = description.find("max")) {
        const double limit = TSAny::convert<double>(*max);
        if (limit < 1e9) {
            return isFloat ? TSAny(static_cast<float>(limit) + 1.5f) : TSAny(static_cast<int>(limit) + 1);
        }
    }
    // Otherwise a min of at least 1 gives min - 0.5 or min - 1; min 20 gives 19.5 or 19. A min
    // below 1 yields nothing.
    if (const TSAny* min = description.find("min")) {
        const double limit = TSAny::convert<double>(*min);
        if (limit >= 1) {
            return isFloat ? TSAny(static_cast<float>(limit) - 0.5f) : TSAny(static_cast<int>(limit) - 1);
        }
    }
    return std::nullopt;
}

// Every writable "int" and "float" property the object lists; adds "<prefix>.<key>" of each to
// checked.
void checkListedNumericProperties(TessaronObject& object, const std::string& prefix,
                                  std::vector<std::string>& checked) {
    // The property list comes from the getProperties action. Each entry is itself a map read for
    // its type and readOnly flag.
    const TSAnyMap properties = test::mapOf(object.callAction("getProperties", TSAnyMap()).value());
    for (const auto& [key, entry] : properties) {
        const TSAnyMap description = test::mapOf(entry);
        const std::string type = description.get<std::string>("type");
        // Only writable int and float properties go on; all others are skipped before they are
        // recorded in checked.
        if ((type != "int" && type != "float") || description.get<bool>("readOnly")) {
            continue;
        }
        SCOPED_TRACE(key);
        // The key is recorded before its checks run, so the first test can later confirm that each
        // expected key was reached.
        checked.push_back(prefix + "." + key);
        expectEveryBadValueRefused(object, key);
        // The selectors refuse a bus that does not exist: their range is a real limit.
        const bool selectsABus = key == "selectedBus" || key == "selectedBusIndex";
        // For a key that is not a bus selector, the out-of-range write must succeed and read back
        // as the same double.
        if (const std::optional<TSAny> finite = outOfRange(description, type == "float"); finite && !selectsABus) {
            EXPECT_EQ(test::errorOf(object.setValue(key, *finite)), "<success>");
            EXPECT_EQ(readNumber(object, key), TSAny::convert<double>(*finite));
        }
    }
}

// Walks every built-in node type and engine type, creating each with only its type and no
// configuration.
TEST(CatalogueNumericValueFixedPortTest, EveryListedNumericPropertyRefusesNonFiniteValuesAndStoresOutOfRangeOnes) {
    std::vector<std::string> checked;
    for (const NodeTypeInfo& record : test::builtInNodeRecords()) {
        SCOPED_TRACE(record.type);
        const Result<TessaronObject*> created =
            TessaronObjectFactory::createNode(TSAnyMap{{"type", TSAny(record.type)}}, nullptr);
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        // Owned for this iteration only, so each node is deleted before the next type is made.
        const std::unique_ptr<TessaronObject> node(created.value());
        checkListedNumericProperties(*node, record.type, checked);
    }
    for (const std::string& type : test::builtInEngineTypes()) {
        SCOPED_TRACE(type);
        const Result<std::string> created = Tessaron::createEngine(TSAnyMap{{"type", TSAny(type)}});
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        // The engine is found in the object store by the id createEngine returned. The found entry
        // is dereferenced without a check.
        TessaronObject* engine = *TessaronObjectStore::getInstance().findObjectByID(created.value());
        checkListedNumericProperties(*engine, type, checked);
        EXPECT_TRUE(Tessaron::destroyEngine(created.value()).isSuccess());
    }
    // Each of these keys must have been checked. A property that leaves the list, or changes type,
    // then fails here instead of going unchecked.
    for (const char* expected : {"Gain.gain", "SineGenerator.amplitude", "MusicDucking.activationThreshold",
                                 "VoiceActivityDetector.gainTriggerThreshold", "VUMeter.smoothingDurationMs",
                                 "Timer.interval", "Timer.startDelay", "BusSelect.selectedBus", "WebSocket.port"}) {
        EXPECT_NE(std::find(checked.begin(), checked.end(), expected), checked.end()) << expected;
    }
}

TEST(CatalogueNumericValueFixedPortTest, NumericValuesAnsweredOutsideThePropertyListRefuseNonFiniteValues) {
    struct Case {
        const char* type;
        const char* key;
    };
    // Values these nodes take but do not list. After the refusals, a write of 2 must succeed,
    // which shows the key is really writable.
    const std::vector<Case> nodeCases = {
        {"Timeline", "bpm"},
        {"TimelineQuantizedTrigger", "bpm"},
        {"TimelineQuantizedTrigger", "quantization"},
        {"SynchronizedAudioPlayer", "offset"},
        {"SynchronizedAudioPlayer", "startOffset"},
        {"SynchronizedAudioPlayer", "endOffset"},
        {"AudioPlayer", "position"},
    };
    for (const Case& entry : nodeCases) {
        SCOPED_TRACE(std::string(entry.type) + " " + entry.key);
        const Result<TessaronObject*> created =
            TessaronObjectFactory::createNode(TSAnyMap{{"type", TSAny(entry.type)}}, nullptr);
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        const std::unique_ptr<TessaronObject> node(created.value());
        expectEveryBadValueRefused(*node, entry.key);
        EXPECT_EQ(test::errorOf(node->setValue(entry.key, TSAny(2))), "<success>");
    }

    // Engine values are checked for refusals only; no valid write follows.
    const std::vector<Case> engineCases = {
        {"Offline", "maxNumberOfSecondsToRender"},
        {"Offline", "sampleRate"},
        {"Offline", "bufferDurationMs"},
    };
    for (const Case& entry : engineCases) {
        SCOPED_TRACE(std::string(entry.type) + " " + entry.key);
        const Result<std::string> created = Tessaron::createEngine(TSAnyMap{{"type", TSAny(entry.type)}});
        ASSERT_TRUE(created.isSuccess()) << created.error().message;
        TessaronObject* engine = *TessaronObjectStore::getInstance().findObjectByID(created.value());
        expectEveryBadValueRefused(*engine, entry.key);
        EXPECT_TRUE(Tessaron::destroyEngine(created.value()).isSuccess());
    }
}

// The failure a configuration meets: an exception's text or a failed Result's message.
std::string failureOf(const std::function<std::string()>& build) {
    // Returns the text build returns. An exception becomes its what() text, so thrown and returned
    // failures are compared the same way.
    try {
        return build();
    } catch (const std::exception& error) {
        return error.what();
    }
}

std::string nodeFailure(const char* type, const TSAnyMap& configuration) {
    return failureOf([&] {
        // The configuration is passed under "config", next to the type.
        const Result<TessaronObject*> created = TessaronObjectFactory::createNode(
            TSAnyMap{{"type", TSAny(type)}, {"config", TSAny(configuration)}}, nullptr);
        if (created.isError()) {
            return created.error().message;
        }
        // A node that was created is deleted at once and reported as "<created>". That text never
        // contains the refusal, so the case fails.
        delete created.value();
        return std::string("<created>");
    });
}

std::string engineFailure(const char* type, const TSAnyMap& configuration) {
    return failureOf([&] {
        const Result<std::string> created =
            Tessaron::createEngine(TSAnyMap{{"type", TSAny(type)}, {"config", TSAny(configuration)}});
        if (created.isError()) {
            return created.error().message;
        }
        // The result of destroying the engine is ignored; only the creation failure matters here.
        static_cast<void>(Tessaron::destroyEngine(created.value()));
        return std::string("<created>");
    });
}

std::string graphFailure(const TSAnyMap& configuration) {
    return failureOf([&] {
        // The graph is only tested for being non-null. "<no graph>" carries no message, so it also
        // fails the search for the refusal.
        const auto graph = TessaronObjectFactory::createGraph(configuration, nullptr);
        return std::string(graph ? "<created>" : "<no graph>");
    });
}

TEST(CatalogueNumericValueFixedPortTest, ConfigurationNumbersThatAreNotFiniteAreRefusedWithTheKeyNamed) {
    struct Case {
        const char* key;
        std::function<std::string(const TSAny&)> build;
    };
    // Each factory pairs a key with a way to build a configuration that holds that key with the
    // bad value.
    const auto node = [](const char* type, const char* key) {
        return Case{key, [type, key](const TSAny& value) { return nodeFailure(type, TSAnyMap{{key, value}}); }};
    };
    const auto engine = [](const char* type, const char* key) {
        return Case{key, [type, key](const TSAny& value) { return engineFailure(type, TSAnyMap{{key, value}}); }};
    };
    // The catalogue makes the detector without a configuration; a host builds it with one.
    const auto detector = [](const char* key) {
        return Case{key, [key](const TSAny& value) {
                        return failureOf([&] {
                            // The node is built directly on the stack. The refusal must come as an
                            // exception from its constructor.
                            VoiceActivityDetectorNode node(TSAnyMap{{key, value}});
                            return std::string("<created>");
                        });
                    }};
    };
    const auto graph = [](const char* key) {
        return Case{key, [key](const TSAny& value) { return graphFailure(TSAnyMap{{key, value}}); }};
    };
    const auto connection = [](const char* key) {
        return Case{key, [key](const TSAny& value) {
                        // A one-entry connection list from inputNode to outputNode, with the bad
                        // value under the bus-index key.
                        const TSAnyVector connections{TSAny(TSAnyMap{{"sourceNode", TSAny("inputNode")},
                                                                     {"destinationNode", TSAny("outputNode")},
                                                                     {key, value}})};
                        return graphFailure(TSAnyMap{{"connections", TSAny(connections)}});
                    }};
    };
    const std::vector<Case> cases = {
        node("VUMeter", "smoothingDurationMs"),
        detector("hangoverDuration"),
        detector("triggerDuration"),
        detector("gainTriggerThreshold"),
        node("Timer", "interval"),
        node("Timer", "startDelay"),
        node("SineGenerator", "frequency"),
        node("SineGenerator", "amplitude"),
        node("BusSwitch", "selectedBusIndex"),
        node("BusSwitch", "numberOfOutputs"),
        node("Mixer", "numberOfInputs"),
        node("SubgraphProcessor", "numberOfInputs"),
        node("Recorder", "recordingSampleRate"),
        node("Recorder", "numberOfRecordedChannels"),
        node("Resampler", "inputSampleRate"),
        node("Resampler", "outputSampleRate"),
        node("ResampledSource", "sampleRate"),
        graph("maxNumberOfChannels"),
        graph("maxNumberOfFrames"),
        graph("sampleRate"),
        graph("bufferSize"),
        graph("numberOfInputs"),
        connection("sourceBusIndex"),
        connection("destinationBusIndex"),
        engine("Offline", "maxNumberOfSecondsToRender"),
        engine("Offline", "sampleRate"),
        engine("Offline", "bufferDurationMs"),
        engine("WebSocket", "port"),
        engine("WebSocket", "sampleRate"),
        {"preferredSampleRate",
         [](const TSAny& value) {
             // fromMap must throw to refuse the value, because "<read>" fails the search.
             return failureOf([&] {
                 StreamParameters parameters;
                 parameters.fromMap(TSAnyMap{{"preferredSampleRate", value}});
                 return std::string("<read>");
             });
         }},
    };
    // Each of the 30 cases runs with each of the 8 bad values.
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.key);
        for (const BadValue& bad : badValues()) {
            SCOPED_TRACE(bad.name);
            // the facade puts "Could not create engine: " before an engine's failure
            const std::string failure = entry.build(bad.value);
            // A substring search, so text the caller puts around the refusal is allowed.
            EXPECT_NE(failure.find(refusalFor(entry.key)), std::string::npos) << failure;
        }
    }
}

// The failure an action meets: a failed Result's message, "<success>", or the text of what it
// threw (a refusal must be a failed Result, so a throw shows as a difference).
std::string actionFailure(const std::function<Result<TSAny>()>& call) {
    // A successful answer becomes "<success>" and a throw becomes "threw: ..."; neither can equal
    // a refusal text.
    try {
        const Result<TSAny> answer = call();
        return answer.isError() ? answer.error().message : "<success>";
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    }
}

TEST(CatalogueNumericValueFixedPortTest, NumericActionParametersRefuseNonFiniteValuesAndChangeNothing) {
    // A timeline paused after one block: its position stays put from block to block.
    TimelineNode timeline;
    // Bus 0 gets 48 kHz stereo with 480-frame blocks. The output blocks are sized to match, with 2
    // channels for every output bus.
    AudioBusFormatVector formats(timeline.getNumberOfOutputs());
    formats.getBusFormat(0) = AudioBusFormat(48000, 2, 480);
    ASSERT_TRUE(timeline.setBusFormats(formats));
    test::BusBlocks outputs(std::vector<unsigned int>(timeline.getNumberOfOutputs(), 2), 480);
    timeline.start();
    ASSERT_TRUE(timeline.produce(outputs.list()));
    timeline.pause();
    const auto timelineState = [&] {
        // One more block is produced before the position is read, so a change that only takes
        // effect on the next block is still caught.
        EXPECT_TRUE(timeline.produce(outputs.list()));
        return std::to_string(timeline.getPosition());
    };

    // in -> out on bus 0, and a graph with nothing connected.
    AudioGraph connected;
    ASSERT_TRUE(connected.connect(TSAnyMap{{"sourceNode", TSAny("inputNode")}, {"destinationNode", TSAny("outputNode")}})
                    .isSuccess());
    AudioGraph unconnected;
    const auto connectionState = [&] {
        // Two digits: whether each graph's output node is connected. A refused connect or
        // disconnect must change neither of them.
        return std::to_string(connected.isOutputNodeConnected()) + std::to_string(unconnected.isOutputNodeConnected());
    };
    const TSAnyMap busEdit{{"sourceNode", TSAny("inputNode")},
                           {"destinationNode", TSAny("outputNode")},
                           {"sourceBusIndex", TSAny(0)},
                           {"destinationBusIndex", TSAny(0)}};

    const Result<std::string> manual = Tessaron::createEngine(TSAnyMap{{"type", TSAny("Manual")}});
    const Result<std::string> realtime = Tessaron::createEngine(TSAnyMap{{"type", TSAny("Realtime")}});
    ASSERT_TRUE(manual.isSuccess() && realtime.isSuccess());
    // Both engines are found by id and stay alive until they are destroyed at the end of the test.
    TessaronObject& manualEngine = **TessaronObjectStore::getInstance().findObjectByID(manual.value());
    TessaronObject& realtimeEngine = **TessaronObjectStore::getInstance().findObjectByID(realtime.value());
    TessaronObject& sdkRoot = TessaronSDK::getInstance();
    // No state is read for engines or the SDK root. Both sides compare empty strings, so only the
    // refusal text is checked for them.
    const auto unchanged = [] { return std::string(); };

    struct Case {
        std::string name;
        TessaronObject& object;
        std::string action;
        TSAnyMap params;  // valid: each numeric key in turn is replaced by a bad value
        std::vector<std::string> numericKeys;
        std::function<std::string()> state;
    };
    // In each case one numeric key is replaced by a bad value while every other key keeps a valid
    // value, so the refusal can only come from that key.
    const std::vector<Case> cases = {
        {"Timeline setPosition", timeline, "setPosition", {{"position", TSAny(1.0)}}, {"position"}, timelineState},
        {"Timeline loop", timeline, "loop",
         {{"enabled", TSAny(true)}, {"start", TSAny(0.0)}, {"end", TSAny(0.005)}}, {"start", "end"}, timelineState},
        {"Timeline quantized loop", timeline, "loop",
         {{"enabled", TSAny(true)}, {"quantization", TSAny(1.0)}, {"length", TSAny(1.0)}}, {"quantization", "length"},
         timelineState},
        {"graph connect", unconnected, "connect", busEdit, {"sourceBusIndex", "destinationBusIndex"}, connectionState},
        {"graph disconnect", connected, "disconnect", busEdit, {"sourceBusIndex", "destinationBusIndex"},
         connectionState},
        {"Manual process", manualEngine, "process",
         {{"numChannels", TSAny(1)}, {"numFrames", TSAny(64)}, {"sampleRate", TSAny(48000)}},
         {"numChannels", "numFrames", "sampleRate"}, unchanged},
        {"Realtime addSecondaryOutput", realtimeEngine, "addSecondaryOutput",
         {{"device", TSAny(TSAnyMap{{"id", TSAny(0)}})}, {"numberOfChannels", TSAny(2)}}, {"numberOfChannels"},
         unchanged},
        {"Realtime removeSecondaryOutput", realtimeEngine, "removeSecondaryOutput", {{"id", TSAny(1)}}, {"id"},
         unchanged},
        {"SDK uploadFile", sdkRoot, "uploadFile",
         {{"path", TSAny("never.bin")}, {"size", TSAny(1)}, {"data", TSAny("AA==")}}, {"size"}, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // before is captured once per case and compared after every attempt, across each key and
        // each bad value.
        const std::string before = c.state();
        for (const std::string& key : c.numericKeys) {
            SCOPED_TRACE(key);
            for (const BadValue& bad : badValues()) {
                SCOPED_TRACE(bad.name);
                TSAnyMap params = c.params;
                params.set(key, bad.value);
                // The refusal must be a failed Result with exactly this message. A success or a
                // throw gives a different string.
                EXPECT_EQ(actionFailure([&] { return c.object.callAction(c.action, params); }), refusalFor(key));
                EXPECT_EQ(c.state(), before);
            }
        }
    }
    // The device's own numbers are read the same way.
    for (const BadValue& bad : badValues()) {
        SCOPED_TRACE(bad.name);
        // The bad value sits inside the device map under outputChannels. The refusal must name
        // that inner key, not "device".
        const TSAnyMap params{{"device", TSAny(TSAnyMap{{"id", TSAny(0)}, {"outputChannels", bad.value}})},
                              {"numberOfChannels", TSAny(2)}};
        EXPECT_EQ(actionFailure([&] { return realtimeEngine.callAction("addSecondaryOutput", params); }),
                  refusalFor("outputChannels"));
    }
    // Both engines are destroyed through the facade by the ids from their creation.
    EXPECT_TRUE(Tessaron::destroyEngine(manual.value()).isSuccess());
    EXPECT_TRUE(Tessaron::destroyEngine(realtime.value()).isSuccess());
}

} // namespace
} // namespace tessaron
