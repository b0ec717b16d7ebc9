#include "tessaron/net/http/FileReading.h"

#include "tessaron/core/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <sys/types.h>

namespace tessaron::http {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Only regular files: a FIFO or a device could block or never end.
FileHandle openAt(const std::string& path, std::uint64_t offset) {
    if (!FileSystem::isFileReadable(path)) {
        return nullptr;
    }
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        return nullptr;
    }
    return file;
}

// The open file and how much of it a producer may still read.
struct ChunkSource {
    FileHandle file;
    std::uint64_t remaining;
    std::uint64_t chunkSize;
};

} // namespace

bool fileExists(const std::string& path) {
    return FileSystem::exists(path) && !FileSystem::isDirectory(path);
}

std::uint64_t regularFileSize(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return 0;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t limit) {
    const std::uint64_t size = regularFileSize(path);
    if (size == 0 || size > limit || !FileSystem::isFileReadable(path)) {
        return false;
    }
    out = FileSystem::readFile(path);
    return !out.empty() && out.size() == size;
}

bool readFileRange(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t start, std::uint64_t end) {
    if (end < start) {
        return false;
    }
    FileHandle file = openAt(path, start);
    if (file == nullptr) {
        return false;
    }
    const std::uint64_t size = regularFileSize(path);
    const std::uint64_t wanted = std::min(end - start, size > start ? size - start - 1 : 0) + 1;
    out.resize(static_cast<std::size_t>(wanted));
    out.resize(std::fread(out.data(), 1, out.size(), file.get()));
    return !out.empty();
}

BodyProducer openFileChunks(const std::string& path, std::uint64_t offset, std::uint64_t length,
                            std::uint64_t chunkSize) {
    FileHandle file = openAt(path, offset);
    if (file == nullptr || chunkSize == 0) {
        return {};
    }
    auto source = std::make_shared<ChunkSource>(ChunkSource{std::move(file), length, chunkSize});
    return [source](std::vector<std::uint8_t>& chunk) {
        chunk.clear();
        if (source->file == nullptr || source->remaining == 0) {
            return false;
        }
        chunk.resize(static_cast<std::size_t>(std::min(source->chunkSize, source->remaining)));
        chunk.resize(std::fread(chunk.data(), 1, chunk.size(), source->file.get()));
        source->remaining -= chunk.size();
        const bool more = !chunk.empty() && source->remaining > 0 && !std::feof(source->file.get()) &&
                          !std::ferror(source->file.get());
        if (!more) {
            source->file.reset();  // close as soon as the body is complete
        }
        return more;
    };
}

} // namespace tessaron::http
