#include "support/ProbeEngines.h"

#include <algorithm>
#include <utility>

namespace tessaron::test {

ProbeEngine::ProbeEngine(const std::string& objectID, const TSAnyMap& configuration)
    : Engine(objectID), configuration(configuration) {}

ProbeEngineFactory::ProbeEngineFactory(std::string name, std::vector<std::string> listedTypes,
                                       std::vector<std::string> builtTypes)
    : name(std::move(name)), listedTypes(std::move(listedTypes)), builtTypes(std::move(builtTypes)) {}

std::string ProbeEngineFactory::getName() { return name; }

std::vector<std::string> ProbeEngineFactory::getEngineTypes() { return listedTypes; }

TessaronObject* ProbeEngineFactory::createEngine(const std::string& id, const std::string& type,
                                                 const TSAnyMap& config) {
    askedTypes.push_back(type);
    if (std::find(builtTypes.begin(), builtTypes.end(), type) == builtTypes.end()) {
        return nullptr;
    }
    auto* engine = new ProbeEngine(id, config);
    engine->builtBy = name;
    return engine;
}

} // namespace tessaron::test
