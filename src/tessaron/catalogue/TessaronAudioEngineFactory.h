#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/engine/AudioEngineFactory.h"

#include <string>
#include <vector>

namespace tessaron {

// The built-in engine factory, named "Tessaron". It lists each built-in engine type under one
// name and also accepts the type's long aliases; SDK initialisation adds one instance right after
// the built-in node factory.
class TESSARON_API TessaronAudioEngineFactory : public AudioEngineFactory {
public:
    TessaronAudioEngineFactory();
    ~TessaronAudioEngineFactory() override;

    std::string getName() override;
    // The listed names, in catalogue order (aliases are not listed).
    std::vector<std::string> getEngineTypes() override;
    // Exact, case-sensitive match on a listed name or alias; null for anything else. The map
    // goes to the engine's constructor unchanged, and its exceptions pass to the caller.
    TessaronObject* createEngine(const std::string& id, const std::string& type, const TSAnyMap& config) override;
};

} // namespace tessaron
