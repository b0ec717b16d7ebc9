/*
 * Builds the shared description maps that the bus-selecting nodes register: a selection property
 * whose getter and setter act directly on a node's atomic index, and a bus-count configuration
 * entry.
 */
#include "tessaron/nodes/routing/BusSelection.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Result.h"

namespace tessaron::nodes {

namespace key = description::key;

// The getter and setter hold a reference to selection and a copy of count, so the range the setter
// enforces is fixed when the description is built.
TSAnyMap busSelectionProperty(const char* description, std::atomic<std::uint32_t>& selection, std::uint32_t count) {
    return TSAnyMap{
        {key::type, TSAny(description::type::integer)},
        {key::description, TSAny(description)},
        {key::getter, TSAny([&selection]() { return TSAny(selection.load()); })},
        {key::setter, TSAny([&selection, count](const TSAny& value) -> Result<void> {
             // The range check lives here, so a property set never stores an index at or above
             // count, unlike BusSwitchNode::setSelectedBus, which stores any index.
             const unsigned int index = TSAny::convert<unsigned int>(value);
             if (index >= count) {
                 return makeErrorResult<void>("SelectedBus cannot be bigger than or equal than number of input buses.");
             }
             selection.store(index);
             return Result<void>();
         })}};
}

TSAnyMap busCountConfiguration(const char* name, const char* description) {
    return TSAnyMap{{key::type, TSAny(description::type::integer)},
                    {key::name, TSAny(name)},
                    {key::description, TSAny(description)},
                    {key::defaultValue, TSAny(2)},
                    {key::min, TSAny(2)},
                    {key::max, TSAny(64)}};
}

} // namespace tessaron::nodes
