#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaron::http {

// Fills chunk with the next piece of a body; false when that piece was the last.
using BodyProducer = std::function<bool(std::vector<std::uint8_t>& chunk)>;

// Something exists at the path and it is not a directory.
TESSARON_API bool fileExists(const std::string& path);

// The size of a regular file in bytes (64-bit); 0 for anything else or when it cannot be read.
TESSARON_API std::uint64_t regularFileSize(const std::string& path);

// Reads a whole regular file of at least one byte and at most limit bytes into out. False when
// the size is outside those bounds, the file does not open, or fewer bytes than its size came.
TESSARON_API bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t limit);

// Reads bytes start to end (inclusive) into out, fewer when the file ends first. False when
// end < start, the file does not open or position, or no byte came. Never allocates more than
// the file holds.
TESSARON_API bool readFileRange(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t start,
                                std::uint64_t end);

// A producer over a file opened now: each call reads up to chunkSize bytes from offset on, at
// most length bytes in all (to the end of the file when length is the largest value). Empty
// when the file does not open or position, or chunkSize is 0. The producer and its copies share
// the open file, which closes when the last of them goes.
TESSARON_API BodyProducer openFileChunks(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                         std::uint64_t chunkSize);

} // namespace tessaron::http
