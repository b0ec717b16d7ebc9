#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/InPlaceEventData.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/Node.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// Holds an integer without any audio: the actions "increment" and "reset" change it and each
// emits "valueChanged" {"value"} on the calling thread; the read-only property "value" reads it.
// A timer's "tick" joined to "increment" by a data connection counts ticks.
//
// Threads: the value is atomic, so the actions may come from any thread (a data connection on
// the audio thread too). The value an event carries is read after the change and may already
// include a concurrent one. The event's data is kept and rewritten in place: an action allocates
// nothing for it unless another emission of it is running.
class TESSARON_API CounterNode : public Node {
public:
    // The configuration is not read.
    explicit CounterNode(const TSAnyMap& configuration = TSAnyMap());
    ~CounterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    std::int32_t getCount() const;

private:
    void announce();

    std::atomic<std::int32_t> value{0};
    // "valueChanged" {"value"}.
    InPlaceEventData announcement{"value"};
};

} // namespace tessaron
