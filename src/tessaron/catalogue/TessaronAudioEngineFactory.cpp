#include "tessaron/catalogue/TessaronAudioEngineFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/engine/RealTimeGraphRenderer.h"
#include "tessaron/engine/WebSocketAudioEngine.h"

#include <algorithm>

namespace tessaron {

namespace {

struct EngineType {
    const char* listedName;
    // The listed name and its aliases.
    std::vector<std::string> acceptedNames;
    TessaronObject* (*create)(const std::string& id, const TSAnyMap& config);
};

template <typename EngineClass>
TessaronObject* construct(const std::string& id, const TSAnyMap& config) {
    return new EngineClass(id, config);
}

// The built-in engine types in listing order, one row each: the listed name, the accepted names
// (the listed one, then its aliases) and construct<EngineClass>. Never destroyed, as everything
// the facade reaches: threads a host leaves running may make engines while the process exits.
const std::vector<EngineType>& engineTypes() {
    static const auto& types = *new std::vector<EngineType>{
        {"Offline", {"Offline", "OfflineGraphRenderer"}, construct<OfflineGraphRenderer>},
        {"Realtime", {"Realtime", "RealTimeGraphRenderer"}, construct<RealTimeGraphRenderer>},
        {"Manual", {"Manual"}, construct<ManualGraphRenderer>},
        {"WebSocket", {"WebSocket"}, construct<WebSocketAudioEngine>},
    };
    return types;
}

} // namespace

TessaronAudioEngineFactory::TessaronAudioEngineFactory() = default;

TessaronAudioEngineFactory::~TessaronAudioEngineFactory() = default;

std::string TessaronAudioEngineFactory::getName() { return "Tessaron"; }

std::vector<std::string> TessaronAudioEngineFactory::getEngineTypes() {
    std::vector<std::string> names;
    for (const EngineType& engineType : engineTypes()) {
        names.emplace_back(engineType.listedName);
    }
    return names;
}

TessaronObject* TessaronAudioEngineFactory::createEngine(const std::string& id, const std::string& type,
                                                         const TSAnyMap& config) {
    for (const EngineType& engineType : engineTypes()) {
        const auto& names = engineType.acceptedNames;
        if (std::find(names.begin(), names.end(), type) != names.end()) {
            return engineType.create(id, config);
        }
    }
    return nullptr;
}

} // namespace tessaron
