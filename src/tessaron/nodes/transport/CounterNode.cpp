/*
 * A counter node with no buses. The constructor registers the read-only property "value", the
 * actions "increment" and "reset", and the event "valueChanged", whose data describes one integer
 * entry "value". Both actions change the atomic value first; announce then reads it back and emits
 * the event.
 */
#include "tessaron/nodes/transport/CounterNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/nodes/NodeSupport.h"

#include <string>

namespace tessaron {

namespace {

namespace key = description::key;

} // namespace

// Zero inputs and zero outputs: the node only takes part through properties, actions and events.
CounterNode::CounterNode(const TSAnyMap&) : Node(0, 0) {
    registerProperty("value", TSAnyMap{{key::description, TSAny("The current value of the counter.")},
                                       {key::readOnly, TSAny(true)},
                                       {key::type, TSAny(description::type::integer)},
                                       {key::getter, TSAny([this] { return TSAny(getCount()); })}});
    // Each action ignores its parameters and, on success, answers an empty TSAny.
    registerAction("increment", TSAnyMap{{key::description, TSAny("Increments the counter.")},
                                         {key::handler, TSAny([this](const TSAnyMap&) -> Result<TSAny> {
                                              // Atomic signed arithmetic wraps instead of being
                                              // undefined, so an increment at the largest
                                              // std::int32_t gives the smallest.
                                              value.fetch_add(1);
                                              announce();
                                              return makeSuccessResult<TSAny>(TSAny());
                                          })}});
    registerAction("reset", TSAnyMap{{key::description, TSAny("Resets the counter to zero.")},
                                     {key::handler, TSAny([this](const TSAnyMap&) -> Result<TSAny> {
                                          value.store(0);
                                          announce();
                                          return makeSuccessResult<TSAny>(TSAny());
                                      })}});
    // valueData describes the single field the event carries; it must match the entry "value" that
    // announce writes.
    const TSAnyMap valueData{{key::name, TSAny("value")},
                             {key::description, TSAny("The new value of the counter.")},
                             {key::type, TSAny(description::type::integer)}};
    registerEvent("valueChanged", TSAnyMap{{key::description, TSAny("Emitted when the counter value changes.")},
                                           {key::data, TSAny(TSAnyMap{{"value", TSAny(valueData)}})}});
}

CounterNode::~CounterNode() = default;

NodeTypeInfo CounterNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Counter", "Counter", "Counts up from 0 and outputs the current value.",
                                  {category::utility});
}

std::int32_t CounterNode::getCount() const { return value.load(); }

void CounterNode::announce() {
    // The value is read once, after the change, so both branches emit the same number, which may
    // already include a concurrent action.
    const int current = getCount();
    // When the kept data is free, its entry 0 ("value") is overwritten in place and emitted
    // without allocating.
    if (const InPlaceEventData::Hold held(announcement); held) {
        held.entry(0).setScalar(current);
        emitEvent("valueChanged", held.data());
    } else {
        // The kept data is in use by another emission, so a fresh map carries the value; only this
        // path allocates.
        emitEvent("valueChanged", TSAny(TSAnyMap{{"value", TSAny(current)}}));
    }
}

} // namespace tessaron
