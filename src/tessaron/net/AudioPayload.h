#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <vector>

// WebSocket audio messages: raw 32-bit little-endian float samples, interleaved when there is
// more than one channel.
namespace tessaron {

// Throws std::runtime_error "Payload size is not a multiple of float size (4 bytes)." when the
// size is not a multiple of 4.
TESSARON_API std::vector<float> bytesToFloats(const std::vector<std::uint8_t>& payload);
TESSARON_API std::vector<std::uint8_t> floatsToBytes(const std::vector<float>& samples);

} // namespace tessaron
