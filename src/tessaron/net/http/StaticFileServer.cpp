#include "tessaron/net/http/StaticFileServer.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/net/http/ByteRange.h"
#include "tessaron/net/http/FileReading.h"
#include "tessaron/net/http/SafePath.h"

#include <cstdint>
#include <limits>
#include <vector>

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

void setStreaming(HttpResponse& response, BodyProducer producer) {
    response.headers["Transfer-Encoding"] = "chunked";
    response.bodyProducer = std::move(producer);
}

// The file the path names: the index file for a directory when one is configured. The answer is
// the checked path with links resolved, so what is opened is what was confined.
bool locateFile(const std::string& path, const FileServerConfig& config, std::string& located,
                HttpResponse& response) {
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
    return fileExists(located) || refuseNotFound(response);
}

bool serveRange(const HttpRequest& request, const std::string& path, std::uint64_t size, const FileServerConfig& config,
                const std::string& mimeType, HttpResponse& response) {
    const ByteRange range = parseRangeHeader(request.getHeader("Range"), size);
    if (!range.valid) {
        refuse(response, 416, "Range Not Satisfiable", "416 Range Not Satisfiable");
        response.headers["Content-Range"] = "bytes */" + std::to_string(size);
        return false;
    }
    const std::uint64_t length = range.end - range.start + 1;
    if (length > config.maxFileSize) {
        // Held in memory it would defeat the whole-file limit: stream it, or refuse.
        if (config.chunkSize == 0) {
            refuse(response, 413, "Payload Too Large",
                   "413 Payload Too Large - Range exceeds maximum size limit. Request a smaller range.");
            response.headers["Accept-Ranges"] = "bytes";
            return false;
        }
        BodyProducer producer = openFileChunks(path, range.start, length, config.chunkSize);
        if (!producer) {
            return refuseReadFailure(response, "file range");
        }
        setStreaming(response, std::move(producer));
    } else {
        std::vector<std::uint8_t> rangeData;
        if (!readFileRange(path, rangeData, range.start, range.end)) {
            return refuseReadFailure(response, "file range");
        }
        response.body = std::move(rangeData);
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
    if (!locateFile(path, config, resolvedPath, response)) {
        return false;
    }
    const std::uint64_t size = regularFileSize(resolvedPath);
    if (size == 0) {
        return refuseNotFound(response);  // an empty file is not served
    }
    const std::string mimeType = FileSystem::getMimeType(resolvedPath);
    const std::string acceptRanges = config.enableRanges ? "bytes" : "none";

    if (request.method == "HEAD") {
        response.statusCode = 200;
        response.statusMessage = "OK";
        response.headers["Content-Type"] = mimeType;
        response.headers["Content-Length"] = std::to_string(size);
        response.headers["Accept-Ranges"] = acceptRanges;
        response.headers["Cache-Control"] = cacheControl;
        return true;
    }
    if (config.enableRanges && request.hasHeader("Range")) {
        return serveRange(request, resolvedPath, size, config, mimeType, response);
    }
    if (size > config.maxFileSize) {
        if (config.chunkSize == 0) {
            refuse(response, 413, "Payload Too Large",
                   "413 Payload Too Large - File exceeds maximum size limit. Use Range requests to download in "
                   "chunks.");
            response.headers["Accept-Ranges"] = "bytes";
            return false;
        }
        BodyProducer producer =
            openFileChunks(resolvedPath, 0, std::numeric_limits<std::uint64_t>::max(), config.chunkSize);
        if (!producer) {
            return refuseReadFailure(response, "file");
        }
        setStreaming(response, std::move(producer));
    } else {
        std::vector<std::uint8_t> fileData;
        if (!readWholeFile(resolvedPath, fileData, config.maxFileSize)) {
            return refuseReadFailure(response, "file");
        }
        response.body = std::move(fileData);
        response.headers["Accept-Ranges"] = acceptRanges;
    }
    response.statusCode = 200;
    response.statusMessage = "OK";
    response.headers["Content-Type"] = mimeType;
    response.headers["Cache-Control"] = cacheControl;
    if (isDownloadType(mimeType)) {
        response.headers["Content-Disposition"] = attachmentDisposition(nameOf(resolvedPath));
    }
    return true;
}

} // namespace tessaron::http
