#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// WebSocket audio messages: raw 32-bit little-endian float samples, interleaved when there is
// more than one channel.
namespace tessaron {

// Throws std::runtime_error "Payload size is not a multiple of float size (4 bytes)." when the
// size is not a multiple of 4.
TESSARON_API std::vector<float> bytesToFloats(const std::vector<std::uint8_t>& payload);
TESSARON_API std::vector<std::uint8_t> floatsToBytes(const std::vector<float>& samples);

// The same conversions on memory the caller owns (count samples, 4 x count bytes), for those that
// reuse their buffers from message to message.
TESSARON_API void readWireSamples(const std::uint8_t* bytes, float* samples, std::size_t count);
TESSARON_API void writeWireSamples(const float* samples, std::uint8_t* bytes, std::size_t count);

} // namespace tessaron
