/*
 * Builds a node type's dotted full name and its TSAnyMap form for listing.
 */
#include "tessaron/core/NodeTypeInfo.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyVector.h"

namespace tessaron {

// For example, nameSpace "audio" and type "gain" give "audio.gain".
std::string NodeTypeInfo::getFQTypeName() const { return nameSpace + "." + type; }

TSAnyMap NodeTypeInfo::toMap() const {
    TSAnyMap map;
    map.set("namespace", TSAny(nameSpace));
    map.set("type", TSAny(type));
    // Derived at each call, so it always matches the two fields set above it.
    map.set("fqType", TSAny(getFQTypeName()));
    map.set("displayName", TSAny(displayName));
    map.set("description", TSAny(description));
    map.set("categories", TSAny(TSAnyVector::fromVector(categories)));
    map.set("configuration", TSAny(configuration));
    return map;
}

} // namespace tessaron
