// Command texts from a network client through the JSON-RPC processor: every text is answered with
// one reply, nothing crashes, and the run's time and memory stay within the fuzzer's limits
// (scripts/fuzz), so a command that costs more than its size is a finding too. An input holds up
// to 32 commands, one a line, over a few objects built afresh for it: a manual engine "desk" with
// a graph "main" (in -> gain -> out), and below the root an object with a dotted ID "a.b" and its
// child "c". Engines the commands create are destroyed after each input.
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

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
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
        rpc.setEventCallback([](const std::string&) {});

        const std::string_view text(reinterpret_cast<const char*>(data), size);
        std::size_t start = 0;
        for (std::size_t count = 0; count < maximumCommands && start < text.size(); ++count) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string command(text.substr(start, end - start));
            start = end + 1;
            if (isDenied(command)) {
                continue;
            }
            if (rpc.processCommand(command).empty()) {
                std::abort(); // every command is answered
            }
        }
    }
    destroyAllEngines();
    return 0;
}
