#pragma once

#include <cstdint>
#include <string>

namespace tessaron::http {

// What became of one file part of an upload.
struct UploadedFile {
    // The form field's name from Content-Disposition.
    std::string fieldName;
    // As the client sent it.
    std::string filename;
    // The part's Content-Type, "application/octet-stream" when it has none.
    std::string contentType;
    // The name inside the target directory; empty when the file was not saved.
    std::string savedName;
    // Bytes of the part's content.
    std::uint64_t size = 0;
    bool success = false;
    // Empty on success.
    std::string error;
};

} // namespace tessaron::http
