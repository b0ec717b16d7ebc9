#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron::http {

// Candidates generateUniqueFilename tries after the name itself.
inline constexpr int maxUniqueFilenameSuffix = 9999;

// The client's file name made safe to store: only the text after the last "/" or "\", bytes
// below 32 removed (bytes from 127 up stay), cut to 255 bytes. May answer "", "." or "..",
// which name no file: callers refuse those.
TESSARON_API std::string sanitizeFilename(const std::string& name);

// The name when nothing of that name exists in the directory, else the first free of
// base_1.ext, base_2.ext, ... base_9999.ext (the extension starts at the last "."); "" when all
// are taken. Any entry counts as taken: a file, a directory, a dangling link.
TESSARON_API std::string generateUniqueFilename(const std::string& directory, const std::string& name);

// Something of that name exists (a dangling link included).
bool entryExists(const std::string& path);

// directory + "/" + name, without doubling a "/" that ends the directory.
std::string joinDirectory(const std::string& directory, const std::string& name);

} // namespace tessaron::http
