/*
 * Answers file, directory and MIME questions through std::filesystem and stdio, mostly through
 * overloads that take an error code and answer false, 0 or empty instead of throwing. Reads go
 * through openRegularFileForReading, so a FIFO or device is refused before any byte is read;
 * readFile builds on readFileToBuffer. writeFile hands its bytes to a PendingFile and moves them
 * over the target only after all of them were written. MIME lookups share one table, built on
 * first use and never freed.
 */
#include "tessaron/core/FileSystem.h"

#include "tessaron/core/FileInputStream.h"
#include "tessaron/core/PendingFile.h"
#include "tessaron/core/Precondition.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace tessaron {

namespace fs = std::filesystem;

namespace {

// Opens a regular file for reading; null for anything else (never blocks on a FIFO).
std::FILE* openRegularFileForReading(const std::string& path) {
    // FileInputStream's opener refuses anything but a regular file, so a FIFO path cannot block
    // here.
    const int descriptor = FileInputStream::openRegularFile(path);
    if (descriptor < 0) {
        return nullptr;
    }
    // On success the FILE takes over the descriptor and fclose closes both; on failure the
    // descriptor is still ours and is closed here.
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        ::close(descriptor);
    }
    return file;
}

// The MIME rows in insertion order (70 extensions). Never destroyed: a server's thread may serve
// a file while the process exits.
const std::map<std::string, std::string>& mimeTable() {
    // A function-local static is initialised once, even when several threads call it first at the
    // same time.
    static const auto& table = *new std::map<std::string, std::string>([] {
        const std::pair<const char*, std::vector<const char*>> rows[] = {
            {"audio/mpeg", {".mp3"}},
            {"audio/aac", {".aac"}},
            {"audio/mp4", {".m4a", ".alac", ".mp4", ".m4b", ".m4p"}},
            {"audio/ogg", {".ogg", ".oga"}},
            {"audio/opus", {".opus"}},
            {"audio/x-ms-wma", {".wma"}},
            {"audio/wav", {".wav"}},
            {"audio/flac", {".flac"}},
            {"audio/aiff", {".aiff", ".aif"}},
            {"audio/webm", {".webm"}},
            {"audio/midi", {".mid", ".midi"}},
            {"audio/amr", {".amr"}},
            {"audio/3gpp", {".3gp"}},
            {"audio/x-realaudio", {".ra"}},
            {"audio/x-pn-realaudio", {".ram"}},
            {"text/plain", {".txt"}},
            {"text/html", {".html", ".htm"}},
            {"text/css", {".css"}},
            {"text/javascript", {".js"}},
            {"application/json", {".json"}},
            {"application/xml", {".xml"}},
            {"text/csv", {".csv"}},
            {"text/markdown", {".md"}},
            {"application/rtf", {".rtf"}},
            {"application/zip", {".zip"}},
            {"application/vnd.rar", {".rar"}},
            {"application/x-7z-compressed", {".7z"}},
            {"application/x-tar", {".tar"}},
            {"application/gzip", {".gz"}},
            {"application/x-bzip2", {".bz2"}},
            {"application/pdf", {".pdf"}},
            {"application/msword", {".doc"}},
            {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}},
            {"application/vnd.ms-excel", {".xls"}},
            {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}},
            {"application/vnd.ms-powerpoint", {".ppt"}},
            {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {".pptx"}},
            {"application/vnd.oasis.opendocument.text", {".odt"}},
            {"application/vnd.oasis.opendocument.spreadsheet", {".ods"}},
            {"application/vnd.oasis.opendocument.presentation", {".odp"}},
            {"image/jpeg", {".jpg", ".jpeg"}},
            {"image/png", {".png"}},
            {"image/gif", {".gif"}},
            {"image/bmp", {".bmp"}},
            {"image/webp", {".webp"}},
            {"image/svg+xml", {".svg"}},
            {"image/x-icon", {".ico"}},
            {"image/tiff", {".tiff", ".tif"}},
            {"image/heic", {".heic"}},
            {"image/heif", {".heif"}},
            {"image/avif", {".avif"}},
            {"video/x-msvideo", {".avi"}},
            {"video/quicktime", {".mov"}},
            {"video/x-ms-wmv", {".wmv"}},
            {"video/x-flv", {".flv"}},
            {"video/x-matroska", {".mkv"}},
            {"video/mp4", {".m4v"}},
            {"video/mpeg", {".mpeg", ".mpg"}},
            {"video/ogg", {".ogv"}},
        };
        std::map<std::string, std::string> built;
        for (const auto& [mimeType, extensions] : rows) {
            for (const char* extension : extensions) {
                // emplace keeps the first type given for an extension, so a later row naming the
                // same extension would not replace it.
                built.emplace(extension, mimeType);
            }
        }
        return built;
    }());
    return table;
}

} // namespace

bool FileSystem::exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

bool FileSystem::isDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool FileSystem::createDirectory(const std::string& path) {
    return fs::create_directories(path);
}

bool FileSystem::deleteFile(const std::string& path) {
    std::error_code error;
    // symlink_status looks at a link itself, so a link whose target is missing can still be
    // deleted.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !(fs::is_regular_file(status) || fs::is_symlink(status))) {
        return false;
    }
    return std::remove(path.c_str()) == 0;
}

bool FileSystem::renameFile(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return !error;
}

uint32_t FileSystem::getFileSize(const std::string& path) {
    std::error_code error;
    // A missing path, a directory or a denied access all set the error and answer 0.
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return 0;
    }
    constexpr std::uintmax_t largest = std::numeric_limits<uint32_t>::max();
    // Values above 32 bits are clamped: a 5368709120-byte file answers 4294967295.
    return static_cast<uint32_t>(size < largest ? size : largest);
}

std::string FileSystem::getFileName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "/music/a.mp3" gives "a.mp3"; "music/" gives the empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileSystem::getFileExtension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // The dot may lie in a directory name: "/my.dir/track" gives "dir/track", and "a.tar.gz" gives
    // "gz".
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

bool FileSystem::isAbsolutePath(const std::string& path) {
    return fs::path(path).is_absolute();
}

bool FileSystem::isRelativePath(const std::string& path) {
    return !isAbsolutePath(path);
}

std::string FileSystem::getAbsolutePath(const std::string& path) {
    if (isAbsolutePath(path)) {
        return path;
    }
    // The relative path is checked against the current directory, the same base the join uses.
    const std::string joined = (fs::current_path() / path).string();
    return exists(path) ? joined : std::string();
}

std::vector<std::string> FileSystem::listDirectory(const std::string& path, bool includeDirectories) {
    if (!isDirectory(path)) {
        throw std::runtime_error("Path is not a directory: " + path);
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        std::error_code error;
        // is_directory follows links, so a link to a directory is skipped too; a failed check
        // leaves the error set and keeps the entry.
        if (!includeDirectories && entry.is_directory(error)) {
            continue;
        }
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool FileSystem::isFileReadable(const std::string& path) {
    // Opening and closing at once checks both that the file is regular and that it can be read.
    std::FILE* file = openRegularFileForReading(path);
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

std::size_t FileSystem::readFileToBuffer(const std::string& path, uint8_t*& buffer) {
    std::FILE* file = openRegularFileForReading(path);
    if (file == nullptr) {
        return 0;
    }
    // 64-bit positions; a failed seek or tell never becomes an allocation size.
    if (::fseeko(file, 0, SEEK_END) != 0) {
        std::fclose(file);
        return 0;
    }
    const off_t length = ::ftello(file);
    // The length must stay below SIZE_MAX so that byteCount + 1 cannot wrap to a zero-byte
    // allocation.
    if (length < 0 || static_cast<uint64_t>(length) >= std::numeric_limits<std::size_t>::max() ||
        ::fseeko(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return 0;
    }
    const auto byteCount = static_cast<std::size_t>(length);
    // An empty file still gets a 1-byte allocation, a real pointer that the caller must free.
    buffer = static_cast<uint8_t*>(std::malloc(byteCount + 1));
    if (buffer == nullptr) {
        std::fclose(file);
        return 0;
    }
    // If the file shrank since the length was taken, fread returns fewer bytes, and that count is
    // what the function answers.
    const std::size_t bytesRead = std::fread(buffer, 1, byteCount, file);
    std::fclose(file);
    return bytesRead;
}

std::vector<uint8_t> FileSystem::readFile(const std::string& path) {
    uint8_t* buffer = nullptr;
    const std::size_t bytesRead = readFileToBuffer(path, buffer);
    // When nothing was read, the pointer is still null from its initialisation, so the range is
    // empty and free(nullptr) does nothing.
    std::vector<uint8_t> content(buffer, buffer + bytesRead);
    std::free(buffer);
    return content;
}

bool FileSystem::writeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    TESSARON_PRECONDITION(data != nullptr || size == 0, false);
    PendingFile file(PendingFile::directoryOf(path));
    // The && means moveTo runs only after every byte was written.
    if (file.write(data, size) && file.moveTo(path, true) == PendingFile::MoveOutcome::Moved) {
        return true;
    }
    // The failure's errno, not the clean-up's.
    const int error = errno;
    file.discard();
    errno = error;
    return false;
}

std::string FileSystem::getMimeType(const std::string& path) {
    return getMimeTypeForExtension(getFileExtension(path));
}

std::string FileSystem::getMimeTypeForExtension(const std::string& extension) {
    // "mp3" becomes ".mp3" and ".mp3" stays unchanged. An empty extension becomes ".", which
    // matches no row and answers the default.
    const std::string key = (!extension.empty() && extension.front() == '.') ? extension : "." + extension;
    const auto& table = mimeTable();
    const auto found = table.find(key);
    return found == table.end() ? "application/octet-stream" : found->second;
}

std::string FileSystem::getMediaType(const std::string& path) {
    const std::string mimeType = getMimeType(path);
    // "application/octet-stream" gives "application". Every type in the table has a slash, so the
    // whole string is never returned.
    return mimeType.substr(0, mimeType.find('/'));
}

} // namespace tessaron
