#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"

#include <string>
#include <vector>

namespace tessaron {

// Category texts of node types, in no particular order.
namespace category {
constexpr char ai[] = "AI";
constexpr char analysis[] = "Analysis";
constexpr char audioProcessing[] = "Audio Processing";
constexpr char effects[] = "Effects";
constexpr char generation[] = "Generation";
constexpr char mixing[] = "Mixing";
constexpr char music[] = "Music";
constexpr char rtc[] = "RTC";
constexpr char utility[] = "Utility";
constexpr char voice[] = "Voice";
} // namespace category

// Describes one node type: node factories register types under it and the root lists them as
// maps. The factory name is the member nameSpace ("namespace" is a keyword); its map key stays
// "namespace".
struct TESSARON_API NodeTypeInfo {
    std::string nameSpace;
    std::string type;
    std::string displayName;
    std::string description;
    std::vector<std::string> categories;
    // Descriptions of the configuration keys the type's constructor reads.
    TSAnyMap configuration;

    // nameSpace + "." + type, also when nameSpace is empty.
    std::string getFQTypeName() const;
    // "namespace", "type", "fqType", "displayName", "description", "categories" (a vector in
    // the record's order) and "configuration".
    TSAnyMap toMap() const;
};

} // namespace tessaron
