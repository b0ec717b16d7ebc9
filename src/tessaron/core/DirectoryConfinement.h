#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron {

// The absolute form of a path with every symbolic link followed, also in the part that does not
// exist yet and also a link whose target does not exist (a write through it would create the
// target), with "." and ".." folded after the links they follow. Empty when it cannot be told:
// a NUL byte in the text (the system would open only the part before it), a link loop, or a
// path the platform cannot make absolute.
TESSARON_API std::string canonicalPathForm(const std::string& path);

// Whether a path's canonical form is a directory's canonical form or lies below it, compared
// component by component (so /a/user2 does not lie within /a/user). Anything that cannot be
// told, or an empty directory, answers false. The one check behind every place that opens or
// writes asset files for a client.
TESSARON_API bool isPathWithinDirectory(const std::string& path, const std::string& directory);

} // namespace tessaron
