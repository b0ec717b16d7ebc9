/*
 * Registers a node's "pipeID" string property, adapting plain string getter and setter callbacks
 * to the property system's TSAny getter and setter.
 */
#include "tessaron/nodes/structure/PipeIDProperty.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/Node.h"

#include <utility>

namespace tessaron {

void registerPipeIDProperty(Node& node, std::function<std::string()> getter,
                            std::function<void(const std::string&)> setter) {
    namespace key = description::key;
    node.registerProperty(
        "pipeID",
        TSAnyMap{{key::type, TSAny(description::type::string)},
                 {key::description, TSAny("The ID of the pipe to use.")},
                 {key::defaultValue, TSAny("")},
                 {key::readOnly, TSAny(false)},
                 {key::getter, TSAny(TSAny::Getter([getter = std::move(getter)]() { return TSAny(getter()); }))},
                 {key::setter, TSAny(TSAny::Setter([setter = std::move(setter)](const TSAny& value) {
                      // The value is converted to text before the callback sees it; the callback
                      // returns nothing, so a refused rename cannot surface as a failed property
                      // set.
                      setter(TSAny::convert<std::string>(value));
                  }))}});
}

} // namespace tessaron
