#include "tessaron/net/http/FileReading.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tessaron::http {
namespace {

// Where a producer and its copies have got to.
struct PieceProgress {
    std::shared_ptr<const FileInputStream> file;
    std::uint64_t next;
    std::uint64_t remaining;
    std::uint64_t pieceSize;
};

} // namespace

std::uint64_t regularFileSize(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return 0;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::shared_ptr<const FileInputStream> openServedFile(const std::string& path) {
    try {
        return std::make_shared<const FileInputStream>(path);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

bool readFilePart(const FileInputStream& file, std::uint64_t offset, std::uint64_t length,
                  std::vector<std::uint8_t>& out) {
    if (length > file.getSize()) {
        return false;  // never an allocation larger than the file was
    }
    out.resize(static_cast<std::size_t>(length));
    return file.readAt(offset, out.data(), out.size());
}

BodyProducer readFilePieces(std::shared_ptr<const FileInputStream> file, std::uint64_t offset, std::uint64_t length,
                            std::uint64_t pieceSize) {
    auto progress = std::make_shared<PieceProgress>(PieceProgress{std::move(file), offset, length, pieceSize});
    return [progress](std::vector<std::uint8_t>& piece) {
        piece.clear();
        if (progress->file == nullptr || progress->remaining == 0 || progress->pieceSize == 0) {
            return false;
        }
        const std::uint64_t count = std::min(progress->pieceSize, progress->remaining);
        if (!readFilePart(*progress->file, progress->next, count, piece)) {
            piece.clear();
            progress->file.reset();
            // Not an end: the connection ends without completing the body, so that the peer sees
            // it cut short whether its length was announced or it goes chunked.
            throw std::runtime_error("The file shrank or could not be read while it was sent");
        }
        progress->next += count;
        progress->remaining -= count;
        if (progress->remaining == 0) {
            progress->file.reset();  // close as soon as the body is complete
        }
        return progress->remaining > 0;
    };
}

} // namespace tessaron::http
