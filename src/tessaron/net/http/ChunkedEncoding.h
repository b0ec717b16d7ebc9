#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <vector>

// HTTP/1.1 chunked transfer coding of a streaming response's body.
namespace tessaron::http {

// The size in lower-case hexadecimal, CR LF, the bytes, CR LF. An empty chunk would end the body:
// callers never encode one.
TESSARON_API std::vector<std::uint8_t> encodeChunk(const std::vector<std::uint8_t>& bytes);
// "0\r\n\r\n": the end of the body.
TESSARON_API std::vector<std::uint8_t> encodeFinalChunk();

} // namespace tessaron::http
