#pragma once

#include "tessaron/core/ByteBudget.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron::http {

struct MultipartParserConfig {
    // Where the file parts go; an existing directory.
    std::string targetDirectory;
    // From the request's Content-Type, without quotes.
    std::string boundary;
    // The largest file part in bytes.
    std::uint64_t maxFileSize = 0;
    bool uniqueFilenames = true;
    bool allowOverwrite = false;
    // Where the bytes of unfinished files are counted (see FileServerConfig).
    std::shared_ptr<ByteBudget> pendingUploads;
};

} // namespace tessaron::http
