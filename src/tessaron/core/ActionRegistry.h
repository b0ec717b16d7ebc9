#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <map>
#include <string>

namespace tessaron {

// An object's actions: descriptions by name, each with "parameters" and a "handler".
// Not locked: actions are registered in constructors; calls run on the caller's thread.
class TESSARON_API ActionRegistry {
public:
    // Throws std::invalid_argument for a "name" other than name; adds an empty "parameters" map
    // when absent.
    void registerAction(const std::string& name, const TSAnyMap& description);

    bool hasAction(const std::string& name) const;
    bool empty() const;
    // Every action with its description without "handler".
    TSAnyMap getActions() const;
    // The handler's result, unchanged; the handler runs on this thread.
    Result<TSAny> callAction(const std::string& name, const TSAnyMap& params) const;

private:
    std::map<std::string, TSAnyMap> actions;
};

} // namespace tessaron
