/*
 * Checks an upload request's head, then saves its multipart file parts, either at once from a body
 * already read or by streaming as the connection receives it. handleFileUpload runs
 * checkUploadHead and confines the target directory. It then either calls parseMultipartBody and
 * writes the response itself, or hands a StreamingMultipartParser to closures it installs on the
 * request. In the streamed case those closures share the parser, a byte counter and the sender,
 * and the final answer is built and sent only in onBodyComplete.
 */
#include "tessaron/net/http/FileUpload.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/net/http/MultipartBody.h"
#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/SafePath.h"
#include "tessaron/net/http/StreamingMultipartParser.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace tessaron::http {
namespace {

constexpr const char* noFileError = "No file in upload";

// Copies the text byte for byte into the response body, replacing whatever it held.
void setAnswer(HttpResponse& response, std::int32_t statusCode, const std::string& statusMessage,
               const std::string& body) {
    response.statusCode = statusCode;
    response.statusMessage = statusMessage;
    response.body.assign(body.begin(), body.end());
}

// Answers false so that a caller can return a refusal in one statement.
bool refuseUpload(HttpResponse& response, std::int32_t statusCode, const std::string& statusMessage,
                  const std::string& body) {
    setAnswer(response, statusCode, statusMessage, body);
    return false;
}

// The body of a failed one-pass upload: the reason, or one line per file part.
std::string describeFailure(const UploadResult& result) {
    // A single recorded reason wins, so the per-file lines are written only when there is none.
    if (!result.error.empty()) {
        return result.error;
    }
    std::string text;
    for (const UploadedFile& file : result.files) {
        text += file.filename + ": " + (file.success ? "saved as " + file.savedName : file.error) + "\n";
    }
    return text;
}

// The final answer of a streamed upload.
HttpResponse streamedAnswer(const MultipartParseResult& result, bool success, const std::string& error) {
    HttpResponse answer;
    // The order decides which answer wins when several flags are set: a full storage budget first,
    // then a refused part, then a failed transfer, then other parser failures, then an upload
    // without files. For example, a failed transfer whose parser also refused a part still answers
    // 400.
    if (result.insufficientStorage) {
        setAnswer(answer, 507, "Insufficient Storage", result.error);
    } else if (result.failed && result.rejectedPart) {
        setAnswer(answer, 400, "Bad Request", result.error);
    } else if (!success) {
        // The parser's own failure says more than the connection's "aborted by handler".
        setAnswer(answer, 500, "Internal Server Error", "Upload failed: " + (result.failed ? result.error : error));
    } else if (result.failed) {
        setAnswer(answer, 400, "Bad Request", result.error);
    } else if (result.files.empty()) {
        setAnswer(answer, 400, "Bad Request", noFileError);
    } else {
        setAnswer(answer, 201, "Created", "");
    }
    return answer;
}

void installStreaming(const HttpRequest& request, const MultipartParserConfig& parserConfig,
                      std::uint64_t maxUploadSize) {
    auto parser = std::make_shared<StreamingMultipartParser>(parserConfig);
    // A chunked body tells no length in its head: the limit the head check applies to a
    // Content-Length applies to what has come.
    auto received = std::make_shared<std::uint64_t>(0);
    // Returning false asks the connection to stop reading, and the chunk that crossed the limit is
    // never fed to the parser.
    request.onBodyChunk = [parser, received, maxUploadSize](const std::vector<std::uint8_t>& chunk, bool isLast) {
        *received += chunk.size();
        if (*received > maxUploadSize) {
            return false;
        }
        return parser->feed(chunk, isLast);
    };
    // Only the sender is kept, and only until it has been used: it holds the connection, which
    // holds the request and so these closures.
    auto sender = std::make_shared<std::function<void(const HttpResponse&)>>(request.sendResponse);
    // The shared counter tells the completion that the limit stopped the body, so the parser's
    // answer is replaced by 413.
    request.onBodyComplete = [parser, sender, received, maxUploadSize](bool success, const std::string& error) {
        HttpResponse answer = streamedAnswer(parser->getResult(), success, error);
        if (*received > maxUploadSize) {
            answer = HttpResponse();
            setAnswer(answer, 413, "Payload Too Large", "Upload size exceeds maximum allowed");
        }
        // Cancelling after a failed transfer lets the parser drop the part it was writing.
        if (!success) {
            parser->cancel();
        }
        // Moving the sender out and clearing the shared copy means a second completion sends
        // nothing, and it releases the connection the sender holds.
        const std::function<void(const HttpResponse&)> send = std::move(*sender);
        *sender = nullptr;
        if (send) {
            send(answer);
        }
    };
}

} // namespace

bool checkUploadHead(const HttpRequest& head, const FileServerConfig& config, HttpResponse& response) {
    if (!config.enableUploads) {
        return refuseUpload(response, 403, "Forbidden", "File uploads are not enabled");
    }
    if (head.method != "POST") {
        response = makeMethodNotAllowedResponse();
        return false;
    }
    if (head.getHeader("Content-Type").find("multipart/form-data") == std::string::npos) {
        return refuseUpload(response, 400, "Bad Request", "Content-Type must be multipart/form-data");
    }
    if (extractMultipartBoundary(head.getHeader("Content-Type")).empty()) {
        return refuseUpload(response, 400, "Bad Request", "Missing boundary in Content-Type");
    }
    // Only a declared Content-Length is checked here, and a chunked body, which has none, is
    // limited while it arrives instead.
    if (head.contentLength > config.maxUploadSize) {
        return refuseUpload(response, 413, "Payload Too Large", "Upload size exceeds maximum allowed");
    }
    // The budget is shared by every upload, so a body larger than its whole limit could never fit
    // and is refused at once.
    if (config.pendingUploads != nullptr && head.contentLength > config.pendingUploads->getLimit()) {
        return refuseUpload(response, 413, "Payload Too Large", "Upload size exceeds the server's storage limit");
    }
    return true;
}

bool handleFileUpload(const HttpRequest& request, const std::string& targetPath, const FileServerConfig& config,
                      HttpResponse& response) {
    if (!checkUploadHead(request, config, response)) {
        return false;
    }
    const std::string contentType = request.getHeader("Content-Type");
    // An empty result is refused as an invalid path.
    const std::string targetDirectory = resolveConfinedPath(targetPath, config.uploadDirectory);
    if (targetDirectory.empty()) {
        return refuseUpload(response, 400, "Bad Request", "Invalid upload path");
    }
    if (!FileSystem::isDirectory(targetDirectory)) {
        return refuseUpload(response, 500, "Internal Server Error", "Upload directory does not exist");
    }
    const std::string boundary = extractMultipartBoundary(contentType);
    // A body still to come is streamed. The counted limit applies only to chunked bodies, because
    // the head check already compared a Content-Length with maxUploadSize. The response stays
    // untouched, and true means the work goes on in the installed callbacks.
    if ((request.contentLength > 0 || request.chunked) && request.body.empty()) {
        installStreaming(request,
                         MultipartParserConfig{targetDirectory, boundary, config.maxUploadSize, config.uniqueFilenames,
                                               config.allowOverwrite, config.pendingUploads},
                         request.chunked ? config.maxUploadSize : UINT64_MAX);
        return true;
    }
    // A body already in memory is parsed whole, and the per-part failure text is built only when
    // the status is not 201.
    const UploadResult result = parseMultipartBody(request, targetDirectory, config);
    setAnswer(response, result.statusCode, result.statusMessage,
              result.statusCode == 201 ? std::string() : describeFailure(result));
    return result.statusCode == 201;
}

} // namespace tessaron::http
