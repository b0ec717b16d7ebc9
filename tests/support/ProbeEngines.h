#pragma once

#include "tessaron/core/TSAnyMap.h"
#include "tessaron/engine/AudioEngineFactory.h"
#include "tessaron/engine/Engine.h"

#include <string>
#include <vector>

namespace tessaron::test {

// An engine that keeps the configuration it was built from and the name of its factory, and
// emits events on demand: through emit on any thread, or through its action "emit"
// {"eventName", "data"} on the calling thread.
class ProbeEngine : public Engine {
public:
    ProbeEngine(const std::string& objectID, const TSAnyMap& configuration);

    void emit(const std::string& eventName, const TSAny& data = TSAny());

    TSAnyMap configuration;
    std::string builtBy;
};

// An engine factory named `name` that lists `listedTypes`, builds a ProbeEngine for each of
// `builtTypes` (null for anything else) and records every bare type it is asked for.
class ProbeEngineFactory : public AudioEngineFactory {
public:
    ProbeEngineFactory(std::string name, std::vector<std::string> listedTypes, std::vector<std::string> builtTypes);

    std::string getName() override;
    std::vector<std::string> getEngineTypes() override;
    TessaronObject* createEngine(const std::string& id, const std::string& type, const TSAnyMap& config) override;

    std::vector<std::string> askedTypes;

private:
    std::string name;
    std::vector<std::string> listedTypes;
    std::vector<std::string> builtTypes;
};

// Registers the engine factory "Probes" {Probe} with TessaronObjectFactory, once per process.
void addProbeEngineFactory();

// The stored ProbeEngine that the text names (URI or ID); null when there is none.
ProbeEngine* findProbeEngine(const std::string& uri);

} // namespace tessaron::test
