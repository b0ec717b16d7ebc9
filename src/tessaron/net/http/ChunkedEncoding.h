#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// HTTP/1.1 chunked transfer coding of a streaming response's body.
namespace tessaron::http {

// The size in lower-case hexadecimal, CR LF, the bytes, CR LF. An empty chunk would end the body:
// callers never encode one.
TESSARON_API std::vector<std::uint8_t> encodeChunk(const std::vector<std::uint8_t>& bytes);
// What goes before a chunk of that many bytes (the size and CR LF), for a writer that sends the
// bytes where they lie, then CR LF.
TESSARON_API std::string encodeChunkHead(std::size_t size);
// "0\r\n\r\n": the end of the body.
TESSARON_API std::vector<std::uint8_t> encodeFinalChunk();

} // namespace tessaron::http
