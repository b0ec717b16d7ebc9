/*
 * Keeps event descriptions in a map keyed by name: registering a name again replaces its
 * description, and getEvents lists them in name order.
 */
#include "tessaron/core/EventRegistry.h"

#include "tessaron/core/DescriptionName.h"
#include "tessaron/core/TSAny.h"

namespace tessaron {

void EventRegistry::registerEvent(const std::string& name, const TSAnyMap& description) {
    // A copy, so that applyDescriptionName can set the name without changing the caller's map.
    TSAnyMap copy(description);
    applyDescriptionName(copy, name, "Event name");
    events.insert_or_assign(name, copy);
}

bool EventRegistry::hasEvent(const std::string& name) const { return events.count(name) != 0; }

bool EventRegistry::empty() const { return events.empty(); }

TSAnyMap EventRegistry::getEvents() const {
    TSAnyMap listed;
    for (const auto& [name, description] : events) {
        listed.set(name, TSAny(description));
    }
    return listed;
}

} // namespace tessaron
