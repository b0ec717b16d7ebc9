// Command texts from a network client through the JSON-RPC processor: every text is answered with
// one reply, nothing crashes, and the run's time and memory stay within the fuzzer's limits
// (scripts/fuzz), so a command that costs more than its size is a finding too. Each reply is held
// to JSON-RPC 2.0 with the processor's documented departures, judged from the command as a strict
// JSON reader reads it: valid UTF-8, one JSON object of "jsonrpc" "2.0" and either a "result" or
// an "error" (a "message" text, a "data" text only for a command that could not be read), the
// request's "id" back as sent when it had one and none when it had none, and one error without an
// id for a batch or any other value that is not an object. Notifications are held to the same
// shape with "method" and "params" and no id.
//
// An input holds up to 32 commands, one a line, over a few objects built afresh for it: a manual
// engine "desk" with a graph "main" (in -> gain -> out), and below the root an object with a
// dotted ID "a.b" and its child "c". Engines the commands create are destroyed after each input.
//
// Commands that would reach outside the process are left out: engine and node types that open
// devices, sockets or files, the root's file and directory actions, and the log level (which
// would flood the run). They are found by word in every key and text of the command as the JSON
// library reads it, so escapes cannot hide them.
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"
#include "tessaron/sdk/TessaronJSONRPC.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/Utf8Model.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <stdlib.h>

namespace {

using namespace tessaron;

constexpr std::size_t maximumCommands = 32;

bool mentionsDeniedWord(std::string text) {
    static const char* const deniedWords[] = {"websocket", "realtime", "offline",  "recorder", "player",
                                              "timeline",  "file",     "initialize", "loglevel", "dir"};
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(std::begin(deniedWords), std::end(deniedWords),
                       [&text](const char* word) { return text.find(word) != std::string::npos; });
}

// Walks the document without recursion: its depth is the input's to choose.
bool isDenied(const std::string& command) {
    const nlohmann::json document = nlohmann::json::parse(command, nullptr, false);
    if (document.is_discarded()) {
        return false; // refused by the processor as well
    }
    std::vector<const nlohmann::json*> pending{&document};
    while (!pending.empty()) {
        const nlohmann::json* value = pending.back();
        pending.pop_back();
        if (value->is_string() && mentionsDeniedWord(value->get<std::string>())) {
            return true;
        }
        if (value->is_object()) {
            for (const auto& [key, member] : value->items()) {
                if (mentionsDeniedWord(key)) {
                    return true;
                }
                pending.push_back(&member);
            }
        } else if (value->is_array()) {
            for (const auto& element : *value) {
                pending.push_back(&element);
            }
        }
    }
    return false;
}

constexpr std::size_t readableDepth = 512;
constexpr char notAnObject[] = "not a JSON object: a command is one object; batches are refused";

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t depthOf(const nlohmann::json& document) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&document, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->is_object() || value->is_array()) {
            deepest = std::max(deepest, depth);
            for (const auto& element : *value) {
                pending.emplace_back(&element, depth + 1);
            }
        }
    }
    return deepest;
}

// The value as the reader stores it: a number that is no 64-bit integer as the float nearest it.
nlohmann::json asStored(nlohmann::json value) {
    std::vector<nlohmann::json*> pending{&value};
    while (!pending.empty()) {
        nlohmann::json* element = pending.back();
        pending.pop_back();
        if (element->is_number_float()) {
            *element = static_cast<double>(static_cast<float>(element->get<double>()));
        } else if (element->is_structured()) {
            for (auto& member : *element) {
                pending.push_back(&member);
            }
        }
    }
    return value;
}

// Valid UTF-8 and one JSON value, which is an object of "jsonrpc" "2.0" and only the members
// listed.
nlohmann::json readMessage(const std::string& text, std::initializer_list<std::string_view> members) {
    check(fuzzmodel::isUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The reader takes a NUL byte for the end of the text; JSON holds none unescaped.
    check(text.find('\0') == std::string::npos);
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    check(!message.is_discarded() && message.is_object());
    check(message.contains("jsonrpc") && message["jsonrpc"] == "2.0");
    for (const auto& [key, value] : message.items()) {
        check(std::find(members.begin(), members.end(), key) != members.end());
    }
    return message;
}

void checkReply(const std::string& command, const std::string& text) {
    const nlohmann::json reply = readMessage(text, {"id", "jsonrpc", "result", "error"});
    check(reply.contains("result") != reply.contains("error"));
    const nlohmann::json* error = reply.contains("error") ? &reply["error"] : nullptr;
    if (error != nullptr) {
        check(error->is_object() && error->contains("message") && (*error)["message"].is_string());
        for (const auto& [key, value] : error->items()) {
            check(key == "message" || (key == "data" && value.is_string()));
        }
    }
    const nlohmann::json request = nlohmann::json::parse(command, nullptr, false);
    const bool readable = !request.is_discarded() && depthOf(request) <= readableDepth;
    if (!readable) {
        // Refused with the reader's reason.
        check(error != nullptr && error->contains("data") && !reply.contains("id"));
    } else if (!request.is_object()) {
        // A batch, or any other value: one refusal, without an id.
        check(error != nullptr && error->value("data", "") == notAnObject && !reply.contains("id"));
    } else {
        check(error == nullptr || !error->contains("data"));
        check(reply.contains("id") == request.contains("id"));
        if (request.contains("id")) {
            // As sent (as stored): of the same type and value, so "1" stays a text and 1 an integer.
            check(reply["id"].dump() == asStored(request["id"]).dump());
        }
    }
}

void checkNotification(const std::string& text) {
    const nlohmann::json notification = readMessage(text, {"jsonrpc", "method", "params"});
    check(notification.contains("method") && notification["method"].is_string());
    check(notification.contains("params") && notification["params"].is_object());
}

void initializeOnce() {
    static const bool initialized = [] {
        Logger::setLogLevel(LogLevel::None);
        char pattern[] = "/tmp/tessaron-fuzz-XXXXXX";
        const char* directory = mkdtemp(pattern);
        if (directory == nullptr ||
            TessaronSDK::getInstance().initialize(TSAnyMap{{"tempDirPath", TSAny(std::string(directory))}}).isError()) {
            std::abort();
        }
        return true;
    }();
    (void)initialized;
}

std::unique_ptr<TessaronObject> addObject(const std::string& id, TessaronObject* parent) {
    auto object = std::make_unique<TessaronObject>("fuzz");
    object->setObjectID(id);
    object->setParentObject(parent);
    TessaronObjectStore::getInstance().addObject(object.get());
    return object;
}

std::vector<std::string> engineIDs() {
    const TSAny engines = TessaronSDK::getInstance().getValue("engines").value();
    std::vector<std::string> ids;
    for (const TSAny& id : TSAny::convert<TSAnyVector>(engines)) {
        ids.push_back(TSAny::convert<std::string>(id));
    }
    return ids;
}

void destroyAllEngines() {
    // Engines may share an ID after renames: each call destroys one of them.
    for (int round = 0; round < 1000; ++round) {
        const std::vector<std::string> ids = engineIDs();
        if (ids.empty()) {
            return;
        }
        for (const std::string& id : ids) {
            Tessaron::destroyEngine(id);
        }
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    initializeOnce();
    const Result<std::string> desk = Tessaron::createEngine(TSAnyMap::jsonToMap(R"({"type": "Manual",
        "objectID": "desk", "configuration": {"graph": {"objectID": "main",
        "nodes": [{"id": "gain", "type": "Tessaron.Gain"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "gain"},
                        {"sourceNode": "gain", "destinationNode": "outputNode"}]}}})"));
    if (desk.isError()) {
        std::abort();
    }
    {
        const auto dotted = addObject("a.b", &TessaronSDK::getInstance());
        const auto child = addObject("c", dotted.get());
        TessaronJSONRPC rpc(TessaronJSONRPC::CommandSource::Network);
        rpc.setEventCallback([](const std::string& notification) { checkNotification(notification); });

        const std::string_view text(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        for (std::size_t count = 0; count < maximumCommands && start < text.size(); ++count) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string command(text.substr(start, end - start));
            start = end + 1;
            if (isDenied(command)) {
                continue;
            }
            checkReply(command, rpc.processCommand(command));
        }
    }
    destroyAllEngines();
    return 0;
}
