#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"

#include <memory>
#include <string>

namespace tessaron {

class NodeFactory;

// A host-supplied add-on that brings its own node types. The host derives from it, registers an
// instance with ExtensionManager before initialising the SDK and names it under "extensions" in
// the initialisation map; a successful initialise then adds its node factory. Registered, it is
// an object of type "extension" with its name as ID, under the root ("tessaron.<name>").
class TESSARON_API Extension : public TessaronObject {
public:
    Extension();
    ~Extension() override;

    // Default: success, nothing done.
    virtual Result<void> initialize(const TSAnyMap& config);
    // Default: success, nothing done.
    virtual Result<void> deinitialize();
    // The registry key and object ID.
    virtual std::string getName() = 0;
    // Added to TessaronObjectFactory after each successful initialise; an empty pointer adds
    // nothing.
    virtual std::shared_ptr<NodeFactory> getNodeFactory() = 0;
};

} // namespace tessaron
