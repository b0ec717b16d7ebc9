#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// The 20-byte SHA-1 digest of the string's bytes (the WebSocket accept key is the Base64 text of
// such a digest). Stateless, any thread.
TESSARON_API std::vector<uint8_t> sha1Digest(const std::string& data);

} // namespace tessaron
