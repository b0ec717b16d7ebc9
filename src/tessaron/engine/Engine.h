#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"

#include <string>

namespace tessaron {

// The base of every engine: an addressable object of type "engine" with a type (the full type
// ID the object factory writes), a title and a description. It describes the read-only property
// "isRunning" and the actions "start" and "stop" but carries none of them out: a concrete engine
// answers them in its own setValue, getValue and callAction and hands everything else down here.
// Left unanswered, "isRunning" reads "Property `isRunning` does not have a value." and "start"
// and "stop" answer "Action `start` is not implemented.".
//
// Threads: values and actions run on the caller's control thread and take no lock.
class TESSARON_API Engine : public TessaronObject {
public:
    explicit Engine(const std::string& objectID);
    ~Engine() override;

    // "type" stores the value's text; everything else goes to TessaronObject.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "type"; then TessaronObject.
    Result<TSAny> getValue(const std::string& key) override;
    // "getState" adds "type" (as this object's getValue answers it) to the object's state.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

private:
    std::string type;
    std::string title;
    std::string description;
};

} // namespace tessaron
