/*
 * Checks the JSON-RPC command processor by sending command texts to a TessaronJSONRPC and
 * comparing the reply texts, either exactly or against a pattern, while a callback collects event
 * notifications. A global environment initializes the SDK once. The fixture installs a
 * Notifications collector before each test and creates probe engines through the facade. Events
 * pass through a handoff queue to the processor's own thread, so tests call settle() or wait with
 * a timeout before reading what arrived. The last tests measure the time and memory of
 * network-source commands against benign commands of the same size, and check which values network
 * commands may not set.
 */
#include "tessaron/sdk/TessaronJSONRPC.h"

#include "tessaron/core/EventHandoffQueue.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/AllocationCounter.h"
#include "support/CapturingLogDestination.h"
#include "support/CostRatio.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/NestedJsonText.h"
#include "support/ProbeEngines.h"
#include "support/ResidentMemory.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// AddGlobalTestEnvironment takes ownership of the environment and runs its setup once before any
// test. The constant exists only so that registration happens during static initialization; it is
// never read.
[[maybe_unused]] const auto* const tessaronJSONRPCTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Answers a callable for "handler", which has no JSON form.
class CallableHolder : public TessaronObject {
public:
    // Registers itself under the ID "holder" as a child of the SDK object and in the object store,
    // so a command with "objectURI":"holder" reaches it. It lives on the stack of the test that
    // declares it.
    CallableHolder() : TessaronObject("holder") {
        setObjectID("holder");
        setParentObject(&TessaronSDK::getInstance());
        TessaronObjectStore::getInstance().addObject(this);
    }

    // Only "handler" is answered here: it yields a callable that the reply writer cannot turn into
    // JSON, which produces the "Error converting response to JSON" case. Every other key goes to
    // the base class.
    Result<TSAny> getValue(const std::string& key) override {
        if (key == "handler") {
            return makeSuccessResult<TSAny>(TSAny([](const TSAnyMap&) { return makeSuccessResult<TSAny>(TSAny()); }));
        }
        return TessaronObject::getValue(key);
    }
};

// Collects notification texts, from any thread.
class Notifications {
public:
    // The callback captures this, so every callback handed out by one collector appends to the
    // same list. It locks because the processor calls it from its own thread as well as during
    // commands.
    TessaronJSONRPC::EventCallback callback() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
            // Wakes any waitFor caller so it can check the count again.
            changed.notify_all();
        };
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the callback keeps
    // appending.
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Events emitted outside a command arrive on the processor's own thread.
    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate guards against spurious wakeups. After 20 seconds the wait returns
        // whatever arrived, so a missing event shows up as a size mismatch in the caller rather
        // than as a hang.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return texts.size() >= count; });
        return texts;
    }

private:
    // Mutable so that the const all() can lock it.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
};

// Returns once the processor has passed on every event handed over so far: a command's reply
// comes after them.
void settle(TessaronJSONRPC& processor) {
    // The reply is discarded; only the fact that processCommand has returned matters. Each
    // processor has its own thread, so a test with two processors settles each one.
    processor.processCommand(R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectType"}})");
}

// Waits for a message logged on another thread.
bool waitForLog(const CapturingLogDestination& capture, const std::string& message) {
    // Polls every 10 ms for at most 2000 rounds, about 20 seconds. It then checks once more, so
    // the result reflects the state after the last sleep.
    for (int i = 0; i < 2000 && !capture.contains(message); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return capture.contains(message);
}

// A processor with a notification collector, and probe engines created by ID through the facade.
class TessaronJSONRPCTest : public ::testing::Test {
protected:
    // Installed before every test; tests that need a throwing, blocking or absent callback replace
    // or clear it afterwards.
    void SetUp() override { rpc.setEventCallback(notifications.callback()); }

    // The facade's create returns a handle that get turns into the engine, which the engines
    // member keeps for the length of the test.
    test::ProbeEngine& createEngine(const std::string& id) { return engines.get(engines.create(id)); }

    // Target and event name are pasted into the text unescaped, so they must not contain quotes or
    // backslashes. A target of "*" asks for a global listener.
    static std::string listenCommand(const std::string& target, const std::string& eventName) {
        return R"({"id":1,"method":"addEventListener","params":{"objectURI":")" + target + R"(","eventName":")" +
               eventName + R"("}})";
    }
    // The listenerID is written as a bare number, the same form in which addEventListener returns
    // it.
    static std::string removeCommand(const std::string& target, unsigned int listenerID) {
        return R"({"id":1,"method":"removeEventListener","params":{"objectURI":")" + target +
               R"(","listenerID":)" + std::to_string(listenerID) + "}}";
    }
    // The listener ID of a successful "addEventListener" reply.
    static unsigned int listenerIDOf(const std::string& reply) {
        std::smatch match;
        // The reply must be exactly a success for request 1 whose result is an unsigned integer.
        // For example, {"id":1,"jsonrpc":"2.0","result":3} gives 3.
        EXPECT_TRUE(std::regex_match(reply, match, std::regex(R"(\{"id":1,"jsonrpc":"2\.0","result":(\d+)\})"))) << reply;
        // On a mismatch the EXPECT above has already recorded a failure and the match is empty, so
        // 0 is returned instead of reading a missing group.
        return match.empty() ? 0 : static_cast<unsigned int>(std::stoul(match[1]));
    }
    // Reply members come out in key order: "error" or "id" first, then "jsonrpc", then "result",
    // as the expected texts throughout this file show.
    static std::string success(const std::string& result) { return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}"; }
    // The message is inserted as is, so callers pass text already escaped for JSON, as the
    // \"Nope\" case does.
    static std::string failure(const std::string& message) {
        return R"({"error":{"message":")" + message + R"("},"id":1,"jsonrpc":"2.0"})";
    }

    test::FacadeProbeEngines engines;
    // Built with the default command source, this is the host-side processor: unlike the
    // network-source locals in the last tests, it may set the host's directories.
    TessaronJSONRPC rpc;
    Notifications notifications;
};

TEST_F(TessaronJSONRPCTest, EachCommandTextGetsItsExactReply) {
    CapturingLogDestination quiet(LogLevel::None);
    // Kept alive for the whole table, so the last case can reach it by its URI.
    CallableHolder holder;
    // Shared by the request ID cases below. A present "id" is echoed with its JSON type, whether
    // null, a string or an array; an absent one leaves "id" out. The reply says "jsonrpc":"2.0"
    // even for a request marked "1.0". The 0.1 case expects 0.1 rounded to single precision and
    // printed as a double, so a fractional ID does not come back exactly as written.
    const std::string version = R"("params":{"objectURI":"tessaron","key":"versionName"})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Unreadable commands: no "id".
        // The parser's reason in "data", without its quote of the text.
        {"not json",
         R"({"error":{"data":"parse error at line 1, column 2: syntax error while parsing value - invalid literal","message":"Error processing command: not json"},"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":1,"method":"getValue",})",
         R"({"error":{"data":"parse error at line 1, column 45: syntax error while parsing object key - unexpected '}'; expected string literal","message":"Error processing command: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"getValue\",}"},"jsonrpc":"2.0"})"},
        {"{\"id\":1,\n\"a\":\"\x1b\"}",
         R"({"error":{"data":"parse error at line 2, column 6: syntax error while parsing value - invalid string: control character U+001B (ESC) must be escaped to \\u001B","message":"Error processing command: {\"id\":1,\n\"a\":\"\u001b\"}"},"jsonrpc":"2.0"})"},
        // Bytes that are not UTF-8 are echoed as U+FFFD, so that the reply stays JSON.
        {"{\"id\":1,\n\"a\":\"\xff\xed\xa0\x80\"}",
         R"({"error":{"data":"parse error at line 2, column 6: syntax error while parsing value - invalid string: ill-formed UTF-8 byte","message":"Error processing command: {\"id\":1,\n\"a\":\")"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         R"(\"}"},"jsonrpc":"2.0"})"},
        {R"([{"id":1}])",
         R"({"error":{"data":"not a JSON object: a command is one object; batches are refused","message":"Error processing command: [{\"id\":1}]"},"jsonrpc":"2.0"})"},
        // The empty batch and null too, though the reader finds no member in them.
        {"[]",
         R"({"error":{"data":"not a JSON object: a command is one object; batches are refused","message":"Error processing command: []"},"jsonrpc":"2.0"})"},
        {" null ",
         R"({"error":{"data":"not a JSON object: a command is one object; batches are refused","message":"Error processing command:  null "},"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"getValue"},])",
         R"({"error":{"data":"parse error at line 1, column 47: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal","message":"Error processing command: [{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"getValue\"},]"},"jsonrpc":"2.0"})"},
        {"{}", R"({"error":{"message":"Missing or invalid 'method' in command."},"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":5,"params":{}})", failure("Missing or invalid 'method' in command.")},
        // "params" is checked before the method name.
        {R"({"id":1,"method":"nope"})", failure("Missing or invalid 'params' in command.")},
        {R"({"id":1,"method":"getValue","params":[1]})", failure("Missing or invalid 'params' in command.")},
        {R"({"id":1,"method":"getValue","params":null})", failure("Missing or invalid 'params' in command.")},
        {R"({"id":1,"method":"nope","params":{}})", failure("Unknown method: nope")},
        // Request IDs come back as read.
        {R"({"method":"getValue",)" + version + "}", R"({"jsonrpc":"2.0","result":"1.0.0"})"},
        {R"({"id":null,"method":"getValue",)" + version + "}", R"({"id":null,"jsonrpc":"2.0","result":"1.0.0"})"},
        {R"({"id":"a7","method":"getValue",)" + version + "}", R"({"id":"a7","jsonrpc":"2.0","result":"1.0.0"})"},
        {R"({"id":5000000000,"method":"getValue",)" + version + "}",
         R"({"id":5000000000,"jsonrpc":"2.0","result":"1.0.0"})"},
        {R"({"id":0.1,"method":"getValue",)" + version + "}",
         R"({"id":0.10000000149011612,"jsonrpc":"2.0","result":"1.0.0"})"},
        {R"({"id":[1,{"x":true}],"jsonrpc":"1.0","method":"nope","params":{}})",
         R"({"error":{"message":"Unknown method: nope"},"id":[1,{"x":true}],"jsonrpc":"2.0"})"},
        // createEngine
        {R"({"id":1,"method":"createEngine","params":{}})", failure("Missing 'config' in parameters")},
        {R"({"id":1,"method":"createEngine","params":{"config":"x"}})",
         failure("Error calling method 'createEngine': Bad any_cast")},
        {R"({"id":1,"method":"createEngine","params":{"config":{"type":"Nope"}}})",
         failure(R"(Could not create engine: Could not create engine with type \"Nope\".)")},
        // callAction
        {R"({"id":1,"method":"callAction","params":{"actionName":"deinitialize"}})",
         failure("Missing 'objectURI' or 'objectID' in parameters")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron"}})",
         failure("Missing 'actionName' in parameters")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron","actionName":"deinitialize","params":5}})",
         failure("Invalid 'params' type, expected map<string, any>")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron","actionName":"deinitialize","params":null}})",
         success("null")},
        {R"({"id":1,"method":"callAction","params":{"objectID":"tessaron","actionName":"deinitialize"}})",
         success("null")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron","actionName":"destroyEngine","params":{}}})",
         failure("Missing 'engineID' parameter in destroyEngine action.")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"ghost","actionName":"start"}})",
         failure("Could not find object with URI: ghost")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":{"a":1},"actionName":"start"}})",
         failure("Error calling method 'callAction': Bad any_cast")},
        // getValue and setValue
        {R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron"}})", failure("Missing 'key' in parameters")},
        {R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","objectID":"ghost","key":"versionName"}})",
         success(R"("1.0.0")")},
        {R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"nope"}})",
         failure("Key `nope` is not a valid key.")},
        // Texts are taken whole: a NUL byte does not end them.
        {R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"versionName\u0000garbage"}})",
         failure(R"(Key `versionName\u0000garbage` is not a valid key.)")},
        {R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron\u0000zzz","key":"versionName"}})",
         failure(R"(Could not find object with URI: tessaron\u0000zzz)")},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"tessaron"}})", failure("Missing 'key' in parameters")},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"tessaron","key":"logLevel"}})",
         failure("Missing 'value' in parameters")},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"tessaron","key":"logLevel","value":null}})",
         failure("Error calling method 'setValue': Bad any_cast")},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"tessaron","key":"versionName","value":"2"}})",
         failure("Property `versionName` is read-only.")},
        {R"({"id":1,"method":"setValue","params":{"objectURI":"tessaron","key":"logLevel","value":"none"}})",
         success("null")},
        // addEventListener and removeEventListener
        {R"({"id":1,"method":"addEventListener","params":{"eventName":"tick"}})",
         failure("Missing 'objectURI' or 'objectID' in parameters")},
        {R"({"id":1,"method":"addEventListener","params":{"objectURI":"tessaron"}})",
         failure("Missing 'eventName' in parameters")},
        {listenCommand("*", "tick"), failure("When using wildcard objectURI '*', eventName must also be '*'")},
        {listenCommand("ghost", "tick"), failure("Could not find object with URI: ghost")},
        {R"({"id":1,"method":"removeEventListener","params":{"objectURI":"tessaron"}})",
         failure("Missing 'listenerID' in parameters")},
        {R"({"id":1,"method":"removeEventListener","params":{"objectURI":"tessaron","listenerID":"x"}})",
         failure("Error calling method 'removeEventListener': Bad any_cast")},
        {removeCommand("tessaron", 77), failure("Could not remove listener with ID: 77")},
        {removeCommand("*", 77), failure("Could not find global event listener with ID: 77")},
        {removeCommand("ghost", 1), failure("Could not find object with URI: ghost")},
        // A value without JSON form spoils the whole reply, which then has no "id".
        {R"({"id":1,"method":"getValue","params":{"objectURI":"holder","key":"handler"}})",
         R"({"error":{"message":"Error converting response to JSON: Unsupported value type 'std::function<tessaron::Result<tessaron::TSAny> (tessaron::TSAnyMap const&)>' for key: result"},"jsonrpc":"2.0"})"},
    };
    // The cases share one processor and run in order, so a case that changes state, such as
    // setting logLevel, does so for the cases after it. The command is streamed on failure to name
    // the case.
    for (const auto& [command, reply] : cases) {
        EXPECT_EQ(rpc.processCommand(command), reply) << command;
    }
    // The parser quotes all it read of an unterminated text: the reason leaves that out.
    const nlohmann::json unterminated =
        nlohmann::json::parse(rpc.processCommand(R"({"id":1,"a":")" + std::string(4000, 'a')));
    // The command's prefix is 13 characters, so the text is 4013 long and the reported column 4014
    // is one past its end. The reply is parsed and only "data" is compared, leaving the long
    // message aside.
    EXPECT_EQ(unterminated["error"]["data"],
              "parse error at line 1, column 4014: syntax error while parsing value - invalid string: missing closing "
              "quote");
}

TEST_F(TessaronJSONRPCTest, CommandsAndRepliesAreLoggedAtDebugLevel) {
    // Debug level is needed to capture both lines: the command is logged verbatim, and the reply
    // exactly as processCommand returned it.
    CapturingLogDestination capture(LogLevel::Debug);
    const std::string command = R"({"id":1,"method":"nope","params":{}})";
    const std::string reply = rpc.processCommand(command);
    EXPECT_TRUE(capture.contains("[TessaronJSONRPC] Processing command: " + command));
    EXPECT_TRUE(capture.contains("[TessaronJSONRPC] Response: " + reply));
}

TEST_F(TessaronJSONRPCTest, EachEmissionBecomesExactlyOneNotificationWithMembersInOrder) {
    // The facade creates the engine under the ID that the listen command then names as its URI.
    test::ProbeEngine& engine = createEngine("rpcTick");
    // The ID is not needed, but listenerIDOf still checks that adding the listener succeeded.
    listenerIDOf(rpc.processCommand(listenCommand("rpcTick", "tick")));

    // The map is built with "level" first, yet the notification lists "channel" first: data
    // members come out in key order.
    engine.emit("tick", TSAny(TSAnyMap{{"level", TSAny(0.5)}, {"channel", TSAny(1)}}));
    // No listener names "other", so this emission produces nothing and exactly one text must
    // arrive.
    engine.emit("other");
    settle(rpc);

    const std::vector<std::string> texts = notifications.all();
    ASSERT_EQ(texts.size(), 1u);
    // The whole text is matched. The event ID is a string of digits, the timestamp has 13 digits,
    // and the object URI is the text the listener was added with.
    EXPECT_TRUE(std::regex_match(
        texts[0], std::regex(R"(\{"jsonrpc":"2\.0","method":"processEvent","params":\{"data":\{"channel":1,"level":0\.5\},)"
                             R"("eventName":"tick","id":"\d+","objectURI":"rpcTick","timestamp":\d{13}\}\})")))
        << texts[0];
}

TEST_F(TessaronJSONRPCTest, EventsRaisedByAnActionAreSentBeforeItsReply) {
    createEngine("rpcAction");
    // A full URI with a wildcard event name. The reply's ID is 1 because this is the first
    // listener on a newly created engine.
    const unsigned int listenerID = listenerIDOf(rpc.processCommand(listenCommand("tessaron.rpcAction", "*")));
    EXPECT_EQ(listenerID, 1u);

    // The action is addressed by objectID, while the listener used the full URI; the emitted event
    // still reaches the listener.
    EXPECT_EQ(rpc.processCommand(R"({"id":1,"method":"callAction","params":{"objectID":"rpcAction",)"
                                 R"("actionName":"emit","params":{"eventName":"ping","data":[1,"two"]}}})"),
              success("null"));
    // Read right after the reply, with no settle: an event raised during a command must already
    // have been delivered.
    const std::vector<std::string> texts = notifications.all();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(R"("params":{"data":[1,"two"],"eventName":"ping",)"), std::string::npos) << texts[0];
    // The notification names the object by the listener's URI text, not by the objectID the action
    // was called with.
    EXPECT_NE(texts[0].find(R"("objectURI":"tessaron.rpcAction",)"), std::string::npos) << texts[0];
}

TEST_F(TessaronJSONRPCTest, AGlobalListenerNotifiesEventsOfEnginesCreatedLater) {
    // Added before the engine exists: a "*"/"*" listener also covers objects created afterwards.
    const unsigned int listenerID = listenerIDOf(rpc.processCommand(listenCommand("*", "*")));
    // createEngine answers with the new engine's object ID.
    EXPECT_EQ(rpc.processCommand(
                  R"({"id":1,"method":"createEngine","params":{"config":{"type":"Probe","objectID":"rpcLater"}}})"),
              success(R"("rpcLater")"));
    // The engine was made by the command, not by the facade, so it is adopted before get() is
    // asked for it.
    engines.adopt("rpcLater");
    engines.get("rpcLater").emit("tick");
    settle(rpc);

    const std::vector<std::string> texts = notifications.all();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find(R"("eventName":"tick","id":")"), std::string::npos) << texts[0];
    // Notifications from a global listener name the object by its full URI.
    EXPECT_NE(texts[0].find(R"("objectURI":"tessaron.rpcLater",)"), std::string::npos) << texts[0];
    // A global listener is removed with "*" as the target and the ID it was given.
    EXPECT_EQ(rpc.processCommand(removeCommand("*", listenerID)), success("null"));
}

TEST_F(TessaronJSONRPCTest, WithoutACallbackAnEventIsOnlyWarnedAbout) {
    test::ProbeEngine& engine = createEngine("rpcQuiet");
    listenerIDOf(rpc.processCommand(listenCommand("rpcQuiet", "tick")));
    // Forwarding is switched off after the listener exists, so the listener stays and only the
    // callback is missing.
    rpc.clearEventCallback();

    CapturingLogDestination capture(LogLevel::Trace);
    engine.emit("tick");
    // The warning is logged on the processor's thread, so the test waits for it. The exact
    // sequence is then checked, with the trace line for the arriving event first.
    ASSERT_TRUE(waitForLog(capture, "[TessaronJSONRPC] No event callback set, event not forwarded."));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"[TessaronJSONRPC] Event 'tick' fired on object 'rpcQuiet'",
                                                            "[TessaronJSONRPC] No event callback set, event not forwarded."}));
    // Restoring a callback resumes forwarding through the same listener. No command follows, so
    // waitFor takes the place of settle.
    rpc.setEventCallback(notifications.callback());
    engine.emit("tick");
    EXPECT_EQ(notifications.waitFor(1).size(), 1u);
}

TEST_F(TessaronJSONRPCTest, FailuresWhileForwardingAreLoggedAndStayAwayFromTheEmitter) {
    test::ProbeEngine& engine = createEngine("rpcFailing");
    listenerIDOf(rpc.processCommand(listenCommand("rpcFailing", "*")));
    // Every forwarded notification throws. emit must still return normally, and the exceptions end
    // up as log lines.
    rpc.setEventCallback([](const std::string&) { throw std::runtime_error("connection closed"); });

    CapturingLogDestination capture(LogLevel::Warning);
    engine.emit("tick");
    // Data holding a callable cannot be put into a queue slot, so this event goes out with null
    // data, which is logged as a separate warning.
    engine.emit("tock", TSAny([] { return TSAny(); }));
    settle(rpc);
    // A callable has no JSON form: the event goes without it.
    std::vector<std::string> messages = capture.messages();
    // Sorted because the lines are logged on the processor's thread and their relative order is
    // not what is checked. Each event gives one error line, two in all.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "[TessaronJSONRPC] 1 event(s) sent with null data: their data did not fit in an event "
                            "queue slot.",
                            "[TessaronJSONRPC] Error converting event to JSON: connection closed",
                            "[TessaronJSONRPC] Error converting event to JSON: connection closed"}));
}

TEST_F(TessaronJSONRPCTest, DestroyingAProcessorRemovesEveryListenerItAdded) {
    test::ProbeEngine& engine = createEngine("rpcGone");
    // A second processor on the heap, so that it can be destroyed in the middle of the test.
    auto other = std::make_unique<TessaronJSONRPC>();
    Notifications heard;
    other->setEventCallback(heard.callback());
    listenerIDOf(other->processCommand(listenCommand("rpcGone", "tick")));
    listenerIDOf(other->processCommand(listenCommand("tessaron.rpcGone", "*")));
    // Three listeners of three kinds: by ID, by full URI with a wildcard, and global. One emission
    // yields one notification from each.
    listenerIDOf(other->processCommand(listenCommand("*", "*")));
    engine.emit("tick");
    EXPECT_EQ(heard.waitFor(3).size(), 3u);

    // Started before the reset, so any log line from removing the listeners, or from a forward
    // after it, is captured.
    CapturingLogDestination capture(LogLevel::Trace);
    other.reset();
    engine.emit("tick");
    // The count stays at three: no listener forwards once its processor is gone. The loop below
    // checks that the teardown logged nothing from the processor.
    EXPECT_EQ(heard.all().size(), 3u);
    for (const std::string& message : capture.messages()) {
        EXPECT_EQ(message.find("[TessaronJSONRPC]"), std::string::npos) << message;
    }
}

TEST_F(TessaronJSONRPCTest, AClientRemovesOnlyItsOwnListenersByObjectNotByText) {
    test::ProbeEngine& engine = createEngine("rpcShared");
    const unsigned int own = listenerIDOf(rpc.processCommand(listenCommand("rpcShared", "tick")));
    // Both listeners belong to rpc: one on the engine, one global.
    const unsigned int ownGlobal = listenerIDOf(rpc.processCommand(listenCommand("*", "*")));

    CapturingLogDestination quiet(LogLevel::None);
    // A second processor given the right IDs and targets still cannot remove these listeners,
    // because listener IDs are bound to the processor that added them.
    TessaronJSONRPC stranger;
    EXPECT_EQ(stranger.processCommand(removeCommand("rpcShared", own)),
              failure("Could not remove listener with ID: " + std::to_string(own)));
    EXPECT_EQ(stranger.processCommand(removeCommand("*", ownGlobal)),
              failure("Could not find global event listener with ID: " + std::to_string(ownGlobal)));
    engine.emit("tick");
    settle(rpc);
    // Both of rpc's listeners survived, giving one notification each.
    EXPECT_EQ(notifications.all().size(), 2u);

    // Removal succeeds under a different text, the full URI, because the target is matched by the
    // object it resolves to. A second removal by the original text then fails because the listener
    // is gone.
    EXPECT_EQ(rpc.processCommand(removeCommand("tessaron.rpcShared", own)), success("null"));
    EXPECT_EQ(rpc.processCommand(removeCommand("rpcShared", own)),
              failure("Could not remove listener with ID: " + std::to_string(own)));
    EXPECT_EQ(rpc.processCommand(removeCommand("*", ownGlobal)), success("null"));
    engine.emit("tick");
    settle(rpc);
    // With both listeners removed, the new emission adds nothing to the two notifications from
    // before.
    EXPECT_EQ(notifications.all().size(), 2u);
}

// A listener that went with its engine is not taken for the listener of the same ID on a new
// engine of the same ID, whether or not the new engine sits at the old one's address.
TEST_F(TessaronJSONRPCTest, AListenerOfADestroyedEngineIsNotMistakenForOneOnItsSuccessor) {
    createEngine("rpcReborn");
    const unsigned int old = listenerIDOf(rpc.processCommand(listenCommand("rpcReborn", "tick")));
    // The engine and its listener go, and a new engine with the same ID is created in their place.
    ASSERT_TRUE(Tessaron::destroyEngine("rpcReborn").isSuccess());
    test::ProbeEngine& successor = createEngine("rpcReborn");
    TessaronJSONRPC owner;
    Notifications heard;
    owner.setEventCallback(heard.callback());
    // The new engine hands out the same listener ID again, so the ID and URI text alone cannot
    // tell the two listeners apart.
    ASSERT_EQ(listenerIDOf(owner.processCommand(listenCommand("rpcReborn", "tick"))), old);

    CapturingLogDestination quiet(LogLevel::None);
    // rpc added the old listener, not this one, so it cannot remove the new one.
    EXPECT_EQ(rpc.processCommand(removeCommand("rpcReborn", old)),
              failure("Could not remove listener with ID: " + std::to_string(old)));
    successor.emit("tick");
    // Each processor has its own thread, so each is settled before reading what it forwarded.
    settle(owner);
    settle(rpc);
    EXPECT_EQ(heard.all().size(), 1u);
    // The owner heard the event once; rpc's old listener went with the old engine and forwards
    // nothing.
    EXPECT_TRUE(notifications.all().empty());
}

// The engine is renamed, so its listener cannot be removed by the text it was added with: it
// stays behind, and does nothing once its processor is gone.
TEST_F(TessaronJSONRPCTest, AListenerLeftBehindByADestroyedProcessorDoesNothing) {
    test::ProbeEngine& engine = createEngine("rpcRenamed");
    auto leaving = std::make_unique<TessaronJSONRPC>();
    Notifications heard;
    leaving->setEventCallback(heard.callback());
    listenerIDOf(leaving->processCommand(listenCommand("rpcRenamed", "tick")));
    // Renamed through the facade, while the processor still holds "rpcRenamed" as the text it
    // listened on.
    ASSERT_TRUE(Tessaron::setValue("rpcRenamed", "objectID", TSAny("rpcRenamed2")).isSuccess());
    // Adopted under its new ID, so the fixture's engine set keeps track of it.
    engines.adopt("rpcRenamed2");

    CapturingLogDestination capture(LogLevel::Error);
    leaving.reset();
    // Destroying the processor tries to remove the listener by its old URI. It cannot resolve the
    // URI and logs two errors, in this order.
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "[TessaronJSONRPC] Could not remove event listener from unknown object with URI: rpcRenamed",
                  "[TessaronJSONRPC] Error removing event listener for object 'rpcRenamed': Could not find object with "
                  "URI: rpcRenamed"}));
    engine.emit("tick");
    // The listener is still on the engine, but its processor is gone, so the event reaches no one.
    EXPECT_TRUE(heard.all().empty());
}

// in-thread emitter -> object listener + global listener -> notification thread -> callback
TEST_F(TessaronJSONRPCTest, AnEventIsHandedOverWithoutAllocatingAndArrivesWhole) {
    test::ProbeEngine& engine = createEngine("rpcSteady");
    listenerIDOf(rpc.processCommand(listenCommand("rpcSteady", "tick")));
    listenerIDOf(rpc.processCommand(listenCommand("*", "*")));
    // Like a voice detector's "end": a map of two counts.
    const TSAny data(TSAnyMap{{"start", TSAny(12u)}, {"end", TSAny(4096u)}});
    constexpr int events = 40; // two notifications each, well within the queue
    // Starts at 1, so that if the thread never stores its count the check below fails.
    std::size_t allocations = 1;
    std::thread audio([&] {
        // Counts allocations made on this thread only, from here until threadCount is read.
        test::AllocationCounter counter;
        for (int i = 0; i < events; ++i) {
            // Each emission goes to both listeners, so 40 emissions hand over 80 events.
            engine.emit("tick", data);
        }
        allocations = counter.threadCount();
    });
    audio.join();
    // Emitting, including the handoff into the queue, must not allocate on the emitting thread.
    EXPECT_EQ(allocations, 0u);

    // The emitting thread has finished; settle waits until all 80 events have been passed on.
    settle(rpc);
    const std::vector<std::string> texts = notifications.all();
    ASSERT_EQ(texts.size(), 2u * events);
    // Data members appear in key order, "end" before "start". The URI group tells which listener
    // produced each text.
    const std::regex shape(R"(\{"jsonrpc":"2\.0","method":"processEvent","params":\{"data":\{"end":4096,"start":12\},)"
                           R"re("eventName":"tick","id":"(\d+)","objectURI":"(rpcSteady|tessaron\.rpcSteady)",)re"
                           R"("timestamp":\d{13}\}\})");
    // Event IDs must strictly increase across all texts, including between the two notifications
    // of one emission.
    unsigned long previousID = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(texts[i], match, shape)) << texts[i];
        // The object listener first, then the global one, event after event.
        EXPECT_EQ(match[2], i % 2 == 0 ? "rpcSteady" : "tessaron.rpcSteady") << i;
        // The event ID is parsed from the match to check that order.
        const unsigned long id = std::stoul(match[1]);
        EXPECT_GT(id, previousID);
        previousID = id;
    }
}

// While the callback is stuck, the queue fills; what does not fit is dropped, counted and
// logged by the processor's thread once it moves again, never by the emitter.
TEST_F(TessaronJSONRPCTest, AFullQueueDropsEventsAndLogsHowManyLater) {
    test::ProbeEngine& engine = createEngine("rpcFlood");
    listenerIDOf(rpc.processCommand(listenCommand("rpcFlood", "tick")));
    std::mutex gate;
    // The test thread holds the gate from the start. The callback blocks on it, which freezes the
    // processor's thread inside the first notification.
    std::unique_lock<std::mutex> held(gate);
    // Set by the callback once it is entered, so the test knows the first event has left the
    // queue.
    std::atomic<int> entered{0};
    rpc.setEventCallback([&](const std::string& text) {
        entered.fetch_add(1);
        std::lock_guard<std::mutex> wait(gate);
        // Appends through a fresh callback from the same collector, so texts reach the shared list
        // once the gate opens.
        notifications.callback()(text);
    });
    CapturingLogDestination capture(LogLevel::Warning);
    engine.emit("tick");
    // Spins until the processor is stuck. Without this, the first event might still occupy a slot,
    // and one fewer of the later events would fit.
    while (entered.load() == 0) {
        std::this_thread::yield();
    }
    // The first event is out of the queue and stuck in the callback; the queue takes its capacity.
    constexpr std::size_t extra = 10;
    // With a capacity of N, this emits data 0 to N+9: 0 to N-1 fill the queue and the last 10 find
    // no room.
    for (std::size_t i = 0; i < EventHandoffQueue::capacity + extra; ++i) {
        engine.emit("tick", TSAny(static_cast<int>(i)));
    }
    // Nothing is logged yet: while the processor is blocked, drops are only counted on the
    // emitting thread.
    EXPECT_TRUE(capture.messages().empty());
    // Opening the gate lets the processor deliver the stuck event, drain the queue and log the
    // count of 10.
    held.unlock();

    const std::string dropped =
        "[TessaronJSONRPC] " + std::to_string(extra) + " event(s) dropped: no room in the event queue.";
    EXPECT_TRUE(waitForLog(capture, dropped));
    settle(rpc);
    const std::vector<std::string> texts = notifications.all();
    // The stuck first event plus the N queued ones.
    ASSERT_EQ(texts.size(), 1 + EventHandoffQueue::capacity);
    // The oldest are kept, in order.
    EXPECT_NE(texts[1].find(R"("data":0,)"), std::string::npos) << texts[1];
    EXPECT_NE(texts.back().find(R"("data":)" + std::to_string(EventHandoffQueue::capacity - 1) + ","), std::string::npos)
        << texts.back();
    // Exactly one warning, carrying the count, and nothing else.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{dropped});
}

// An event whose URI and name leave no room in a slot is dropped on the emitting thread; its loss
// is logged without waiting for a later event, and a command waiting for the events before it
// finds it logged.
TEST_F(TessaronJSONRPCTest, AnEventTooLongForASlotIsReportedLostAtOnce) {
    test::ProbeEngine& engine = createEngine("rpcLong");
    listenerIDOf(rpc.processCommand(listenCommand("rpcLong", "*")));
    // A name of slotBytes characters cannot fit alongside its URI in one slot.
    const std::string longName(EventHandoffQueue::slotBytes, 'x');
    const std::string dropped = "[TessaronJSONRPC] 1 event(s) dropped: no room in the event queue.";
    CapturingLogDestination capture(LogLevel::Warning);

    // Nothing else is emitted, yet the drop must be logged; waitForLog gives it time on the
    // processor's thread.
    engine.emit(longName);
    EXPECT_TRUE(waitForLog(capture, dropped));
    // Cleared so the next check sees only what the second drop logs.
    capture.clear();
    engine.emit(longName);
    // Once settle returns, the second drop must already be logged, exactly once.
    settle(rpc);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{dropped});
    // Neither oversized event produced a notification.
    EXPECT_TRUE(notifications.all().empty());
}

// A network peer must not move the directories the SDK writes to; the host may.
// A client's command costs in proportion to its text, under the control lock that every other
// client waits on: a target of dots, or a parameter of nested arrays, against a benign command
// of the same length.
TEST_F(TessaronJSONRPCTest, ANetworkCommandCostsInProportionToItsTextWhateverItsShape) {
    // Commands through this processor are treated as coming from the network.
    TessaronJSONRPC network(TessaronJSONRPC::CommandSource::Network);
    const auto getValue = [](const std::string& target, const std::string& padding) {
        return R"({"id":1,"method":"getValue","params":{"objectURI":")" + target +
               R"(","key":"objectID","padding":)" + padding + "}}";
    };
    // The crafted padding is nested arrays of "0.5"; the benign one is a flat array of the same
    // length.
    const std::string nested = test::nestedArraysText("0.5", 500, 40000);
    const struct {
        std::string crafted;
        std::string benign;
    } cases[] = {
        {getValue(std::string(1 << 16, '.'), "0"), getValue(std::string(1 << 16, 'a'), "0")},
        {getValue("tessaron", nested), getValue("tessaron", test::flatArrayText("0.5", nested.size()))},
    };
    for (const auto& command : cases) {
        // Same length, so any difference in cost comes from the shape of the text, not its size.
        ASSERT_EQ(command.crafted.size(), command.benign.size());
        std::string reply;
        // costRatio compares the cost of the crafted command with the benign one. The crafted
        // reply is kept only to show its start on failure.
        const double ratio = test::costRatio([&] { reply = network.processCommand(command.crafted); },
                                             [&] { network.processCommand(command.benign); });
        EXPECT_LT(ratio, test::costRatioLimit) << reply.substr(0, 80);
    }
}

// One command's memory at its height against a benign command of its size (one long text, read
// once): "0,0,0" takes some 60 bytes a character as values and is refused before any is built, and
// a malformed text is named by its start and size, not sent back whole.
TEST_F(TessaronJSONRPCTest, ALargeCommandCostsTheMemoryOfABenignOneOfItsSizeWhateverItsShape) {
    CapturingLogDestination quiet(LogLevel::None);
    TessaronJSONRPC network(TessaronJSONRPC::CommandSource::Network);
    // 16 MiB, or 16777216 bytes.
    constexpr std::size_t size = 16 << 20;
    const std::string head = R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID","pad":)";
    std::string zeros = head + "[0";
    // Appends ",0" until the text is within 3 bytes of size. After "]}}" the text ends at size or
    // one byte past it.
    while (zeros.size() < size - 3) {
        zeros += ",0";
    }
    zeros += "]}}";
    // The benign text is one string of the same length. The head, a quote, zeros.size() -
    // head.size() - 4 letters, and a closing quote with "}}" add up to exactly zeros.size().
    const std::string benign = head + "\"" + std::string(zeros.size() - head.size() - 4, 'a') + "\"}}";
    // No closing quote: the head, a quote and size - head.size() - 1 letters make exactly size
    // bytes, and the text ends inside the string.
    const std::string unterminated = head + "\"" + std::string(size - head.size() - 1, 'a');
    const auto peakOf = [&](const std::string& command, std::string& reply) {
        // Resets the process's peak resident size, so the peak, measured from the resident size
        // before the call, reflects this command alone.
        test::resetPeakResident();
        const std::size_t before = test::residentBytes();
        reply = network.processCommand(command);
        return test::peakResidentBytes() - before;
    };
    // Builds the expected reply with the SDK's own writer, so escaping and member order match the
    // processor's. An empty reason leaves out "data".
    const auto refusal = [](const std::string& message, const std::string& reason = "") {
        TSAnyMap reply{{"jsonrpc", "2.0"}};
        TSAnyMap error{{"message", TSAny("Error processing command: " + message)}};
        if (!reason.empty()) {
            error.set("data", TSAny(reason));
        }
        reply.set("error", TSAny(error));
        return TSAnyMap::mapToJson(reply);
    };
    std::string reply;
    // The benign command's peak is the yardstick; its reply echoes the object ID.
    const std::size_t benignPeak = peakOf(benign, reply);
    EXPECT_EQ(reply, R"({"id":1,"jsonrpc":"2.0","result":"tessaron"})");
    // A list of zeros would cost far more as values than as text, so it must be refused while
    // using less than about twice the benign peak plus 4 MiB.
    EXPECT_LT(peakOf(zeros, reply), 2 * benignPeak + (4 << 20));
    EXPECT_EQ(reply, refusal("JSON document too costly: its values would take more than 64 MiB in memory"));
    EXPECT_LT(peakOf(unterminated, reply), 2 * benignPeak + (4 << 20));
    // The message quotes only the first 1024 bytes, followed by the size. The reason puts the
    // error at byte size + 1, one past the end of the text.
    EXPECT_EQ(reply, refusal(unterminated.substr(0, 1024) + "... (" + std::to_string(size) + " bytes)",
                             "parse error at byte " + std::to_string(size + 1) + ": syntax error in a text of " +
                                 std::to_string(size) + " bytes (a text this long is not read again for a finer "
                                                        "message)"));
}

// A command holds its values and its reply about once: a downloadFile of a large file costs its
// Base64 text in the reply and the reply's JSON text, and a createEngine the request's values and
// the engine's own copy, not further copies on the way.
TEST_F(TessaronJSONRPCTest, ACommandHoldsItsValuesAndItsReplyAboutOnce) {
#if defined(__SANITIZE_ADDRESS__)
    // Peaks are measured in resident memory, which the sanitizer inflates.
    GTEST_SKIP() << "the address sanitizer adds to every allocation";
#endif
    CapturingLogDestination quiet(LogLevel::None);
    TessaronJSONRPC network(TessaronJSONRPC::CommandSource::Network);
    const auto peakOf = [&](const std::string& command, std::string& reply) {
        test::resetPeakResident();
        const std::size_t before = test::residentBytes();
        reply = network.processCommand(command);
        return test::peakResidentBytes() - before;
    };
    std::string reply;

    constexpr std::size_t fileSize = 50 << 20;
    // The facade resolves the "@user" path to a file path, and value() takes it out of the result.
    const std::string path = TSAny::convert<std::string>(
        Tessaron::callAction("tessaron", "resolveFilePath", TSAnyMap{{"path", "@user/held-once.bin"}}).value());
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::string block(1 << 20, 'x');
        // Writes 50 blocks of 1 MiB.
        for (std::size_t written = 0; written < fileSize; written += block.size()) {
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Base64 length of the file: 52428800 / 3 is 17476266 in integer division, and times 4 gives
    // 69905064. Adding 4 for the final partial group gives 69905068, the exact encoded size, since
    // the byte count is not a multiple of 3.
    const std::size_t encodedSize = fileSize / 3 * 4 + 4;
    const std::size_t downloadPeak = peakOf(
        R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron","actionName":"downloadFile",)"
        R"("params":{"path":"@user/held-once.bin"}}})",
        reply);
    // The reply carries the whole encoded text plus its JSON wrapper, so it must be longer than
    // encodedSize.
    ASSERT_GT(reply.size(), encodedSize) << reply.substr(0, 200);
    reply.clear();
    // Clearing and shrinking frees the reply, so it does not count toward the peaks measured next.
    reply.shrink_to_fit();
    std::filesystem::remove(path);
    // The Base64 text in the reply and the reply's JSON text (which the caller keeps), some 134 MiB;
    // the file's bytes are gone before the reply is built.
    EXPECT_LT(downloadPeak, 2 * encodedSize + (16 << 20)) << (downloadPeak >> 20) << " MiB";

    // A configuration of some 6 MiB of numbers, which the probe engine keeps a copy of.
    std::string numbers = "[0.123456789";
    // Appends 12-character items until the text reaches 6 MiB.
    while (numbers.size() < (6 << 20)) {
        numbers += ",0.123456789";
    }
    numbers += "]";
    const std::string create = R"({"id":1,"method":"createEngine","params":{"config":{"type":"Probes.Probe",)"
                               R"("id":"held-once","configuration":{"pad":)" + numbers + "}}}}";
    // The same configuration carried as the padding of a getValue, so it costs the parsed values
    // without an engine keeping a copy.
    const std::string read = R"({"id":1,"method":"getValue","params":{"objectURI":"tessaron","key":"objectID",)"
                             R"("pad":{"id":"held-once","type":"Probes.Probe","configuration":{"pad":)" + numbers + "}}}}";
    // Measured first, as the yardstick for the create below.
    const std::size_t readPeak = peakOf(read, reply);
    const std::size_t createPeak = peakOf(create, reply);
    EXPECT_EQ(reply, success(R"("held-once")"));
    EXPECT_TRUE(Tessaron::destroyEngine("held-once").isSuccess());
    // The request's values and the engine's copy: about twice what reading them alone costs.
    EXPECT_LT(createPeak, 2 * readPeak + readPeak / 4) << (createPeak >> 20) << " MiB against " << (readPeak >> 20);
}

TEST_F(TessaronJSONRPCTest, CommandsFromTheNetworkCannotSetTheHostsDirectories) {
    CapturingLogDestination quiet(LogLevel::None);
    test::TemporaryDirectory elsewhere;
    // Kept to check that the refused commands left the directory alone, and to restore it at the
    // end.
    const std::string original = TessaronSDK::getTemporaryDirectoryPath();
    TessaronJSONRPC network(TessaronJSONRPC::CommandSource::Network);
    const auto setValue = [](const std::string& target, const std::string& key, const std::string& value) {
        return R"({"id":1,"method":"setValue","params":{"objectURI":")" + target + R"(","key":")" + key +
               R"(","value":")" + value + R"("}})";
    };
    const auto refused = [](const std::string& key) {
        // The refusal names the key. failure is a static member, so this lambda can call it
        // without capturing anything.
        return failure("'" + key + "' names a directory of the host and cannot be set over the network.");
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {setValue("tessaron", "tempDirPath", elsewhere.path()), refused("tempDirPath")},
        {R"({"id":1,"method":"setValue","params":{"objectID":"tessaron","key":"tempDirPath","value":"/tmp"}})",
         refused("tempDirPath")},
        {R"({"id":1,"method":"callAction","params":{"objectURI":"tessaron","actionName":"initialize",)"
         R"("params":{"userAssetsDirPath":"/"}}})",
         refused("userAssetsDirPath")},
        // Other values stay open to the network.
        {setValue("tessaron", "logLevel", "none"), success("null")},
    };
    // Each command goes to the network processor; the host processor is used only afterwards.
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(network.processCommand(command), expected) << command;
    }
    // None of the refused commands moved the temporary directory.
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), original);

    // The default processor, acting as host, may set the directory.
    EXPECT_EQ(rpc.processCommand(setValue("tessaron", "tempDirPath", elsewhere.path())), success("null"));
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), elsewhere.path());
    // Restored so that tests after this one see the original directory.
    EXPECT_EQ(rpc.processCommand(setValue("tessaron", "tempDirPath", original)), success("null"));
}

} // namespace
} // namespace tessaron
