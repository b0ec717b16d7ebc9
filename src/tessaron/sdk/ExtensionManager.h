#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <memory>
#include <string>

namespace tessaron {

class Extension;

// The registry of extensions by name; it shares their ownership and keeps them for the life of
// the process (nothing unregisters one). The root's initialisation initialises the extensions
// its map names; registration and deinitialisation are for the host.
//
// Threads: not locked. Callers register, initialise and deinitialise one at a time (the host's
// set-up, the SDK's initialisation).
class TESSARON_API ExtensionManager {
public:
    // The shared instance, created on first use and never destroyed.
    static ExtensionManager& getInstance();

    ExtensionManager();

    // Stores the extension under its name, names it, parents it to the root (created on the way)
    // and enters it in the object store. A name already registered is logged at warning level
    // and the new extension is released; a null pointer is refused with a warning.
    void registerExtension(std::shared_ptr<Extension> extension);
    // The extension's initialize; when it succeeds, its node factory (if any) is offered to
    // TessaronObjectFactory, which ignores a name it already has. Answers initialize's result;
    // an unknown name answers "Extension <name> not found.".
    Result<void> initializeExtension(const std::string& name, const TSAnyMap& config);
    // The extension's deinitialize; its node factory stays registered. An unknown name answers
    // "Extension <name> not found.".
    Result<void> deinitializeExtension(const std::string& name);

private:
    std::map<std::string, std::shared_ptr<Extension>> extensions;
};

} // namespace tessaron
