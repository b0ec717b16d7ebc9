#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <string>
#include <vector>

namespace tessaron {

class TessaronObject;

// Creates engines by bare type name. Its name is the namespace of the engine type IDs it serves
// ("Tessaron.Manual") and differs from every other registered engine factory's; the object
// factory strips the namespace, asks the factories in registration order and takes the first
// engine answered, then gives it its ID, parent, type and subtype and enters it in the store.
//
// Threads: called on the caller's control thread.
class TESSARON_API AudioEngineFactory {
public:
    AudioEngineFactory();
    virtual ~AudioEngineFactory();

    AudioEngineFactory(const AudioEngineFactory&) = delete;
    AudioEngineFactory& operator=(const AudioEngineFactory&) = delete;

    virtual std::string getName() = 0;
    // The bare names the factory lists, in order; none unless overridden. A factory may build
    // types it does not list.
    virtual std::vector<std::string> getEngineTypes();
    // A new engine (an object of type "engine", usually an Engine) of bare type `type` with the
    // object ID `id`, owned by the caller and not yet in the object store; null for a type the
    // factory does not build. Exceptions of the engine's construction pass to the caller.
    virtual TessaronObject* createEngine(const std::string& id, const std::string& type, const TSAnyMap& config) = 0;
};

} // namespace tessaron
