#pragma once

#include "tessaron/core/Export.h"

#include <string>

// Splitting of resource paths such as "node1/events/tick": the resource part runs to the first
// "/", the path part is everything after it. Every helper throws for a text without "/".
namespace tessaron::uri {

// Throws std::invalid_argument "URI does not contain resource: <uri>" when there is no "/".
TESSARON_API std::string getResource(const std::string& uri);

// Throws std::invalid_argument "URI does not contain path: <uri>" when there is no "/".
TESSARON_API std::string getPath(const std::string& uri);

// 0 for an empty path; empty segments count ("a//b" has three).
TESSARON_API int getPathSegmentCount(const std::string& uri);

// The zero-based segment; throws std::out_of_range "Path segment index out of range: <index>".
// For an empty path, index 0 answers the empty text although the count is 0.
TESSARON_API std::string getPathSegment(const std::string& uri, int index);

} // namespace tessaron::uri
