#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/FileInputStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::http {

// Fills chunk with the next piece of a body; false when that piece was the last.
using BodyProducer = std::function<bool(std::vector<std::uint8_t>& chunk)>;

// The size of a regular file in bytes (64-bit); 0 for anything else or when it cannot be read.
TESSARON_API std::uint64_t regularFileSize(const std::string& path);

// The regular file at the path, opened once: every later read and the size come from this
// descriptor, never from the name again. Null when the path is not a readable regular file.
TESSARON_API std::shared_ptr<const FileInputStream> openServedFile(const std::string& path);

// Reads length bytes from offset into out. False when fewer are there (the file shrank since
// its size was taken) or the read fails.
TESSARON_API bool readFilePart(const FileInputStream& file, std::uint64_t offset, std::uint64_t length,
                               std::vector<std::uint8_t>& out);

// A producer of exactly length bytes of the file from offset on, at most pieceSize per call (so a
// response holds one piece of its file at a time). When the file ends before them (it shrank) or a
// read fails, the producer throws std::runtime_error: the connection ends with the body incomplete. The
// producer and its copies share their progress and the file, which closes when the last byte has
// been read or the last copy goes.
TESSARON_API BodyProducer readFilePieces(std::shared_ptr<const FileInputStream> file, std::uint64_t offset,
                                         std::uint64_t length, std::uint64_t pieceSize);

} // namespace tessaron::http
