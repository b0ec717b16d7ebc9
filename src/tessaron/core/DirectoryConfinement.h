#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron {

// Whether a path lies at or below a directory, compared component by component (so /a/user2
// does not lie within /a/user) after both are made absolute, with symbolic links followed as far
// as the path exists and the rest normalised as text ("a/../.." climbs). Anything that cannot be
// told answers false: an empty directory, a NUL byte in either text (the system would open only
// the part before it), or a path the platform cannot make absolute. The one check behind every
// place that opens asset files for a client.
TESSARON_API bool isPathWithinDirectory(const std::string& path, const std::string& directory);

} // namespace tessaron
