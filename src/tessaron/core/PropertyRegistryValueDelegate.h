#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"

#include <string>

namespace tessaron {

// Answers the value of a property whose description holds neither "value" nor "getter".
// TessaronObject installs its implementation object here, which asks the most derived getValue.
class TESSARON_API PropertyRegistryValueDelegate {
public:
    virtual ~PropertyRegistryValueDelegate();

    virtual Result<TSAny> getValue(const std::string& key) = 0;
};

} // namespace tessaron
