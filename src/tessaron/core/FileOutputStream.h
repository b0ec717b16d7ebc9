#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tessaron {

// Owns one output file written in pieces, opened in binary mode (bytes pass unchanged).
//
// Bytes are buffered: a failure to store them (a full disk) may only show at flush() or close(),
// so a writer that must know the file is complete checks close(). The destructor closes and
// ignores the outcome. One thread at a time.
class TESSARON_API FileOutputStream {
public:
    // Creates or truncates the file. Throws std::runtime_error "Should only write to a
    // non-existing file. File already exists at path: <path>" when allowOverwrite is false and
    // the path exists, and "Could not open output stream for path: <path>" when it cannot open.
    FileOutputStream(const std::string& path, bool allowOverwrite);
    ~FileOutputStream();

    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    // Appends the bytes; false once the stream has failed or been closed.
    bool write(const uint8_t* data, std::size_t size);
    bool write(const std::vector<uint8_t>& data);
    // Hands buffered bytes to the file; false when that fails or the stream is closed.
    bool flush();
    // Flushes and closes. True when every write, the flush and the close succeeded; a second
    // call answers the first call's outcome and does nothing else.
    bool close();

private:
    std::FILE* file = nullptr;
    bool failed = false;
};

} // namespace tessaron
