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

// Probe engines ("Probes.Probe") created through the facade, destroyed through it when this
// goes. Needs an initialised SDK; registers the factory on first use.
class FacadeProbeEngines {
public:
    FacadeProbeEngines();
    ~FacadeProbeEngines();

    FacadeProbeEngines(const FacadeProbeEngines&) = delete;
    FacadeProbeEngines& operator=(const FacadeProbeEngines&) = delete;

    // Answers the new engine's ID; without an objectID the store generates one.
    std::string create(const std::string& objectID = "");
    // Also destroys the engine of that ID (created some other way, or renamed) when this goes.
    void adopt(const std::string& id);

    // The stored probe engine of that ID or URI; it must exist.
    static ProbeEngine& get(const std::string& id);

private:
    std::vector<std::string> ids;
};

} // namespace tessaron::test
