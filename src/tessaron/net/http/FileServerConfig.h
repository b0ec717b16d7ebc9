#pragma once

#include "tessaron/core/ByteBudget.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron::http {

// Settings shared by static file serving and uploads.
struct FileServerConfig {
    // Served paths must stay inside it.
    std::string rootDirectory = "/";
    // Largest file (or byte range) sent with its Content-Length; larger ones go chunked. Either way
    // the file is read a piece at a time as the peer takes it.
    std::uint64_t maxFileSize = 104857600;
    // Bytes per chunk of a chunked response, the most of its file a response holds (with the
    // chunk's encoded copy); 0 turns chunking off (larger files answer 413).
    std::uint64_t chunkSize = 1048576;
    // Served for a directory; empty refuses directories.
    std::string indexFile;
    bool enableRanges = true;
    bool enableUploads = false;
    // Upload targets must stay inside it.
    std::string uploadDirectory = "/";
    // Largest upload body, and the largest file part of a streamed upload.
    std::uint32_t maxUploadSize = 2147483648U;
    // A taken name gets "_1", "_2", ... before its extension.
    bool uniqueFilenames = true;
    // Without unique names: replace an existing file instead of refusing the part.
    bool allowOverwrite = false;
    // Shared by every upload of a server: the disk their files hold before they are in place.
    // None: unbounded.
    std::shared_ptr<ByteBudget> pendingUploads;
};

} // namespace tessaron::http
