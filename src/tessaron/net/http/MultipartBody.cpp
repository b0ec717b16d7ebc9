#include "tessaron/net/http/MultipartBody.h"

#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/UploadFileWriter.h"

#include <string_view>

namespace tessaron::http {
namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headerEnd = "\r\n\r\n";

void setStatus(UploadResult& result, std::int32_t statusCode, const std::string& statusMessage) {
    result.statusCode = statusCode;
    result.statusMessage = statusMessage;
}

std::string errorText(UploadFileWriter::Outcome outcome, bool opened) {
    switch (outcome) {
    case UploadFileWriter::Outcome::Ready:
        return "";
    case UploadFileWriter::Outcome::NameTaken:
        return "File already exists";
    default:
        return opened ? "Failed to write file" : "Failed to create file";
    }
}

// Saves one part's content; the file record says how it went.
UploadedFile saveFilePart(const PartHeaders& headers, std::string_view content, UploadFileWriter& writer,
                          bool& storageFailed) {
    UploadedFile file;
    file.fieldName = headers.fieldName;
    file.filename = headers.filename;
    file.contentType = headers.contentType.empty() ? "application/octet-stream" : headers.contentType;
    file.size = content.size();

    UploadFileWriter::Outcome outcome = writer.open(headers.filename);
    const bool opened = outcome == UploadFileWriter::Outcome::Ready;
    if (opened) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
        outcome = writer.write(bytes, content.size()) ? writer.finish() : UploadFileWriter::Outcome::StorageFailed;
    }
    file.success = outcome == UploadFileWriter::Outcome::Ready;
    file.error = errorText(outcome, opened);
    if (file.success) {
        file.savedName = writer.name();
    }
    writer.discard();
    storageFailed = storageFailed || outcome == UploadFileWriter::Outcome::StorageFailed;
    return file;
}

} // namespace

UploadResult parseMultipartBody(const HttpRequest& request, const std::string& targetDirectory,
                                const FileServerConfig& config) {
    UploadResult result;
    const std::string boundary = extractMultipartBoundary(request.getHeader("Content-Type"));
    if (boundary.empty()) {
        setStatus(result, 400, "Bad Request");
        result.error = "Missing boundary in Content-Type";
        return result;
    }
    const std::string boundaryMarker = "--" + boundary;
    const std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    UploadFileWriter writer(targetDirectory, config.uniqueFilenames, config.allowOverwrite);
    bool storageFailed = false;

    std::size_t position = body.find(boundaryMarker);
    while (position != std::string_view::npos) {
        position += boundaryMarker.size();
        if (body.substr(position, 2) == "--") {
            break;  // the closing boundary
        }
        if (body.substr(position, 2) == lineEnd) {
            position += lineEnd.size();
        }
        const std::size_t next = body.find(boundaryMarker, position);
        if (next == std::string_view::npos) {
            break;  // a last part without its boundary is not taken
        }
        const std::string_view part = body.substr(position, next - position);
        position = next;
        const std::size_t split = part.find(headerEnd);
        if (split == std::string_view::npos) {
            continue;
        }
        std::string_view content = part.substr(split + headerEnd.size());
        if (content.size() >= lineEnd.size() && content.substr(content.size() - lineEnd.size()) == lineEnd) {
            content.remove_suffix(lineEnd.size());
        }
        const PartHeaders headers = readPartHeaders(part.substr(0, split));
        if (headers.filename.empty()) {
            continue;  // a form field, or a file input sent without a file
        }
        result.files.push_back(saveFilePart(headers, content, writer, storageFailed));
    }

    if (result.files.empty()) {
        setStatus(result, 400, "Bad Request");
        result.error = "No file in upload";
    } else if (storageFailed) {
        setStatus(result, 500, "Internal Server Error");
    } else {
        for (const UploadedFile& file : result.files) {
            if (!file.success) {
                setStatus(result, 400, "Bad Request");
            }
        }
    }
    return result;
}

} // namespace tessaron::http
