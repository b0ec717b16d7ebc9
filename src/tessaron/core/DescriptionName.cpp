/*
 * Checks or fills in the "name" key of a registry's own copy of a description, so that a stored
 * description carries the name it was registered under.
 */
#include "tessaron/core/DescriptionName.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/TSAny.h"

#include <stdexcept>

namespace tessaron {

void applyDescriptionName(TSAnyMap& description, const std::string& name, const char* label) {
    if (const TSAny* given = description.find(description::key::name)) {
        const std::string givenName = TSAny::convert<std::string>(*given);
        if (givenName != name) {
            throw std::invalid_argument(std::string(label) + " mismatch: expected '" + name + "', got '" + givenName +
                                        "'");
        }
        // A matching name leaves the map as it was.
        return;
    }
    description.set(description::key::name, TSAny(name));
}

} // namespace tessaron
