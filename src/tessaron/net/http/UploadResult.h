#pragma once

#include "tessaron/net/http/UploadedFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::http {

// The outcome of an upload whose body was read whole: 201 "Created" only when every file part
// was saved.
struct UploadResult {
    std::int32_t statusCode = 201;
    std::string statusMessage = "Created";
    // Every file part in body order, saved or not.
    std::vector<UploadedFile> files;
    // Why the body as a whole was refused; empty otherwise.
    std::string error;
};

} // namespace tessaron::http
