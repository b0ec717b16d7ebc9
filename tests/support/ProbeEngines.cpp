/*
 * Test engines and the plumbing to create, find and destroy them through the SDK.
 * ProbeEngineFactory is registered once with TessaronObjectFactory. When the facade's createEngine
 * asks for type "Probe", the factory builds a ProbeEngine, stamps it with the factory name and
 * records the requested type. findProbeEngine looks an object up in TessaronObjectStore and
 * downcasts it. FacadeProbeEngines keeps every ID it created or adopted and destroys each one when
 * it goes.
 */
#include "support/ProbeEngines.h"

#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tessaron::test {

ProbeEngine::ProbeEngine(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), configuration(configuration) {
    // The action passes "data" through when given and an empty TSAny otherwise, and it answers an
    // empty success.
    registerAction("emit", TSAnyMap{{"description", TSAny("Emits an event.")},
                                    {"handler", TSAny([this](const TSAnyMap& params) -> Result<TSAny> {
                                         const TSAny* data = params.find("data");
                                         emit(params.get<std::string>("eventName"), data != nullptr ? *data : TSAny());
                                         return makeSuccessResult<TSAny>(TSAny());
                                     })}});
}

void ProbeEngine::emit(const std::string& eventName, const TSAny& data) { emitEvent(eventName, data); }

ProbeEngineFactory::ProbeEngineFactory(std::string name, std::vector<std::string> listedTypes,
                                       std::vector<std::string> builtTypes)
    : name(std::move(name)), listedTypes(std::move(listedTypes)), builtTypes(std::move(builtTypes)) {}

std::string ProbeEngineFactory::getName() { return name; }

std::vector<std::string> ProbeEngineFactory::getEngineTypes() { return listedTypes; }

TessaronObject* ProbeEngineFactory::createEngine(const std::string& id, const std::string& type,
                                                 const TSAnyMap& config) {
    // The type is recorded before the check, so declined requests are listed too.
    askedTypes.push_back(type);
    // A listed type missing from builtTypes gives null, so a type can be advertised yet refused.
    if (std::find(builtTypes.begin(), builtTypes.end(), type) == builtTypes.end()) {
        return nullptr;
    }
    auto* engine = new ProbeEngine(id, config);
    engine->builtBy = name;
    return engine;
}

void addProbeEngineFactory() {
    // The static once_flag makes repeated calls, from any fixture or thread, register the factory
    // once per process.
    static std::once_flag added;
    std::call_once(added, [] {
        TessaronObjectFactory::addAudioEngineFactory(std::make_shared<ProbeEngineFactory>(
            "Probes", std::vector<std::string>{"Probe"}, std::vector<std::string>{"Probe"}));
    });
}

ProbeEngine* findProbeEngine(const std::string& uri) {
    const std::optional<TessaronObject*> found = TessaronObjectStore::getInstance().findObjectByURI(uri);
    // dynamic_cast gives null for an object of another kind, so a missing object and a non-probe
    // both answer null.
    return found ? dynamic_cast<ProbeEngine*>(*found) : nullptr;
}

FacadeProbeEngines::FacadeProbeEngines() { addProbeEngineFactory(); }

FacadeProbeEngines::~FacadeProbeEngines() {
    for (const std::string& id : ids) {
        Tessaron::destroyEngine(id);
    }
}

std::string FacadeProbeEngines::create(const std::string& objectID) {
    TSAnyMap config{{"type", TSAny("Probe")}};
    if (!objectID.empty()) {
        config.set("objectID", TSAny(objectID));
    }
    const Result<std::string> created = Tessaron::createEngine(config);
    // A failed creation is recorded as a test failure with its message, and the method returns ""
    // instead of throwing.
    EXPECT_TRUE(created.isSuccess()) << (created.isError() ? created.error().message : "");
    if (created.isError()) {
        return "";
    }
    // Only successful IDs are kept, so the destructor destroys only engines that exist.
    ids.push_back(created.value());
    return created.value();
}

void FacadeProbeEngines::adopt(const std::string& id) { ids.push_back(id); }

ProbeEngine& FacadeProbeEngines::get(const std::string& id) {
    ProbeEngine* engine = findProbeEngine(id);
    if (engine == nullptr) {
        throw std::runtime_error("No probe engine " + id);
    }
    return *engine;
}

} // namespace tessaron::test
