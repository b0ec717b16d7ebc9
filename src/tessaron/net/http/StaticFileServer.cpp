#include "tessaron/net/http/StaticFileServer.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/net/http/ByteRange.h"
#include "tessaron/net/http/FileReading.h"
#include "tessaron/net/http/HttpDate.h"
#include "tessaron/net/http/SafePath.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>

namespace tessaron::http {
namespace {

constexpr const char* cacheControl = "public, max-age=3600";

bool refuse(HttpResponse& response, std::int32_t statusCode, const std::string& statusMessage,
            const std::string& body) {
    response = HttpResponse{};
    response.statusCode = statusCode;
    response.statusMessage = statusMessage;
    response.headers["Content-Type"] = "text/plain";
    response.body.assign(body.begin(), body.end());
    return false;
}

bool refuseNotFound(HttpResponse& response) {
    response = makeNotFoundResponse();
    return false;
}

bool refuseReadFailure(HttpResponse& response, const std::string& what) {
    return refuse(response, 500, "Internal Server Error", "500 Internal Server Error - Failed to read " + what);
}

// Downloads rather than displays: binary, audio and video types.
bool isDownloadType(const std::string& mimeType) {
    return mimeType == "application/octet-stream" || mimeType.rfind("application/", 0) == 0 ||
           mimeType.rfind("audio/", 0) == 0 || mimeType.rfind("video/", 0) == 0;
}

std::string nameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// What one response holds of its file at a time: 100 slow downloads hold 100 MiB, and reading a
// piece from the page cache costs the connection's thread a fraction of a millisecond.
constexpr std::uint64_t pieceSize = 1048576;

// Bytes offset to offset + length - 1 of the opened file as the body: up to one piece read now,
// up to the whole-file limit with their Content-Length and read a piece at a time as the peer
// takes them, beyond it a chunked stream. False with the refusal: 413 (saying tooLarge) when
// chunks are off, 500 when the read fails.
bool setFileBody(const std::shared_ptr<const FileInputStream>& file, std::uint64_t offset, std::uint64_t length,
                 const FileServerConfig& config, const std::string& tooLarge, const std::string& what,
                 HttpResponse& response) {
    if (length > config.maxFileSize) {
        if (config.chunkSize == 0) {
            refuse(response, 413, "Payload Too Large", "413 Payload Too Large - " + tooLarge);
            response.headers["Accept-Ranges"] = "bytes";
            return false;
        }
        response.headers["Transfer-Encoding"] = "chunked";
        response.bodyProducer = readFilePieces(file, offset, length, config.chunkSize);
    } else if (length > pieceSize) {
        response.bodyProducer = readFilePieces(file, offset, length, pieceSize);
        response.bodyLength = length;
    } else if (!readFilePart(*file, offset, length, response.body)) {
        return refuseReadFailure(response, what);
    }
    return true;
}

// The file the path names: the index file for a directory when one is configured, opened once.
// The path opened is the checked one with links resolved, so what is read is what was confined.
bool openLocatedFile(const std::string& path, const FileServerConfig& config, std::string& located,
              std::shared_ptr<const FileInputStream>& file, HttpResponse& response) {
    located = resolveConfinedPath(path, config.rootDirectory);
    if (located.empty()) {
        return refuseNotFound(response);
    }
    if (FileSystem::isDirectory(located)) {
        if (config.indexFile.empty()) {
            return refuse(response, 403, "Forbidden", "403 Forbidden - Directory access not allowed");
        }
        located = resolveConfinedPath(path + "/" + config.indexFile, config.rootDirectory);
        if (located.empty()) {
            return refuseNotFound(response);
        }
    }
    file = openServedFile(located);
    if (file == nullptr) {
        // A regular file that does not open is a failure; anything else is not there to serve.
        return regularFileSize(located) == 0 ? refuseNotFound(response) : refuseReadFailure(response, "file");
    }
    return true;
}

// What tells one version of a file from another, so that a client resumes a download only of the
// file it began (If-Range). Taken from the descriptor the bytes are read from, never from the
// path again: a file renamed into its place meanwhile is not the one these name.
struct Validators {
    std::string entityTag;
    std::string lastModified;
    std::time_t modified;
};

Validators validatorsOf(const FileInputStream& file) {
    const std::timespec& modified = file.getModificationTime();
    // Strong: the file's identity, its length and its modification to the nanosecond.
    char tag[80];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(file.getIdentity()),
                  static_cast<unsigned long long>(file.getSize()), static_cast<unsigned long long>(modified.tv_sec),
                  static_cast<unsigned long>(modified.tv_nsec));
    return {tag, formatHttpDate(std::chrono::system_clock::from_time_t(modified.tv_sec)), modified.tv_sec};
}

void addValidators(const Validators& validators, HttpResponse& response) {
    response.headers["ETag"] = validators.entityTag;
    response.headers["Last-Modified"] = validators.lastModified;
}

// If-Match (RFC 9110 13.1.1): "*" or a list holding this file's entity tag, compared strongly.
bool matchesAny(const std::string& condition, const Validators& validators) {
    const std::string_view list = trimOptionalWhitespace(condition);
    if (list == "*") {
        return true;
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (trimOptionalWhitespace(list.substr(start, comma - start)) == validators.entityTag) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

// The preconditions in the order RFC 9110 13.2.2 gives them: If-Match, or without it
// If-Unmodified-Since (a date that does not parse is ignored). False with 412 when one fails.
bool preconditionsHold(const HttpRequest& request, const Validators& validators, HttpResponse& response) {
    bool holds = true;
    if (request.hasHeader("If-Match")) {
        holds = matchesAny(request.getHeader("If-Match"), validators);
    } else if (request.hasHeader("If-Unmodified-Since")) {
        const auto since = parseHttpDate(trimOptionalWhitespace(request.getHeader("If-Unmodified-Since")));
        holds = !since || validators.modified <= *since;
    }
    if (!holds) {
        refuse(response, 412, "Precondition Failed", "412 Precondition Failed");
    }
    return holds;
}

// If-Range (RFC 9110 13.1.5): the range only of the same file, else the whole file. An entity tag
// matches by strong comparison (a weak one never does). A date never does: Last-Modified has
// whole seconds, and a file written again within the second it names would pass for the one the
// client began (a date is a strong validator only in cases a server cannot tell, 8.8.2.2).
bool rangeStillApplies(const HttpRequest& request, const Validators& validators) {
    return !request.hasHeader("If-Range") ||
           trimOptionalWhitespace(request.getHeader("If-Range")) == validators.entityTag;
}

// A Range the file cannot satisfy is refused; one that cannot be read never comes here.
bool serveRange(const ByteRange& range, const std::shared_ptr<const FileInputStream>& file,
                const FileServerConfig& config, const std::string& mimeType, HttpResponse& response) {
    const std::uint64_t size = file->getSize();
    if (range.outcome != ByteRange::Outcome::Part) {
        refuse(response, 416, "Range Not Satisfiable", "416 Range Not Satisfiable");
        response.headers["Content-Range"] = "bytes */" + std::to_string(size);
        return false;
    }
    if (!setFileBody(file, range.start, range.end - range.start + 1, config,
                     "Range exceeds maximum size limit. Request a smaller range.", "file range", response)) {
        return false;
    }
    response.statusCode = 206;
    response.statusMessage = "Partial Content";
    response.headers["Content-Type"] = mimeType;
    response.headers["Content-Range"] =
        "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(size);
    response.headers["Accept-Ranges"] = "bytes";
    response.headers["Cache-Control"] = cacheControl;
    return true;
}

} // namespace

std::string attachmentDisposition(const std::string& filename) {
    std::string quoted;
    for (const char c : filename) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            continue;
        }
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

bool serveStaticFile(const HttpRequest& request, const std::string& path, const FileServerConfig& config,
                     HttpResponse& response) {
    std::string resolvedPath;
    std::shared_ptr<const FileInputStream> file;
    if (!openLocatedFile(path, config, resolvedPath, file, response)) {
        return false;
    }
    const std::uint64_t size = file->getSize();
    if (size == 0) {
        return refuseNotFound(response);  // an empty file is not served
    }
    const std::string mimeType = FileSystem::getMimeType(resolvedPath);
    const std::string acceptRanges = config.enableRanges ? "bytes" : "none";
    const Validators validators = validatorsOf(*file);
    if (!preconditionsHold(request, validators, response)) {
        return false;
    }

    if (request.method == "HEAD") {
        response.statusCode = 200;
        response.statusMessage = "OK";
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Length"] = std::to_string(size);
        response.headers["Accept-Ranges"] = acceptRanges;
        response.headers["Cache-Control"] = cacheControl;
        addValidators(validators, response);
        return true;
    }
    if (config.enableRanges && request.hasHeader("Range") && rangeStillApplies(request, validators)) {
        // An unreadable Range is ignored, as RFC 9110 lets a server: the whole file follows.
        const ByteRange range = parseRangeHeader(request.getHeader("Range"), size);
        if (range.outcome != ByteRange::Outcome::Whole) {
            const bool served = serveRange(range, file, config, mimeType, response);
            if (served) {
                addValidators(validators, response);
            }
            return served;
        }
    }
    if (!setFileBody(file, 0, size, config,
                     "File exceeds maximum size limit. Use Range requests to download in chunks.", "file", response)) {
        return false;
    }
    if (!response.isStreaming() || response.bodyLength) {
        response.headers["Accept-Ranges"] = acceptRanges;  // not on a chunked stream
    }
    response.statusCode = 200;
    response.statusMessage = "OK";
    response.headers["Content-Type"] = mimeType;
    response.headers["Cache-Control"] = cacheControl;
    if (isDownloadType(mimeType)) {
        response.headers["Content-Disposition"] = attachmentDisposition(nameOf(resolvedPath));
    }
    addValidators(validators, response);
    return true;
}

} // namespace tessaron::http
