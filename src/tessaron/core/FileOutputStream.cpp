/*
 * Wraps a C stdio stream opened for binary writing, with one failed flag that latches the first
 * error from write, flush or close. After a failure, later writes and flushes answer false without
 * touching the file, and close reports the whole history. The destructor ends through close.
 */
#include "tessaron/core/FileOutputStream.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Precondition.h"

#include <stdexcept>

namespace tessaron {

FileOutputStream::FileOutputStream(const std::string& path, bool allowOverwrite) {
    if (!allowOverwrite && FileSystem::exists(path)) {
        throw std::runtime_error("Should only write to a non-existing file. File already exists at path: " + path);
    }
    // Mode "wb" creates the file or truncates an existing one to zero length.
    file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("Could not open output stream for path: " + path);
    }
}

FileOutputStream::~FileOutputStream() {
    close();
}

bool FileOutputStream::write(const uint8_t* data, std::size_t size) {
    // A null pointer with zero bytes is allowed and writes nothing; a null pointer with bytes
    // answers false.
    TESSARON_PRECONDITION(data != nullptr || size == 0, false);
    if (file == nullptr || failed) {
        return false;
    }
    // A short fwrite count latches failed, so every later write answers false.
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        failed = true;
    }
    return !failed;
}

bool FileOutputStream::write(const std::vector<uint8_t>& data) {
    return write(data.data(), data.size());
}

bool FileOutputStream::flush() {
    if (file == nullptr) {
        return false;
    }
    if (std::fflush(file) != 0) {
        failed = true;
    }
    return !failed;
}

bool FileOutputStream::close() {
    if (file == nullptr) {
        return !failed;
    }
    // The flush result is ignored here because a flush failure is already recorded in failed.
    flush();
    if (std::fclose(file) != 0) {
        failed = true;
    }
    // Clearing file makes a second close, including the destructor's, return early with the stored
    // outcome.
    file = nullptr;
    return !failed;
}

} // namespace tessaron
