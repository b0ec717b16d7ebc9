/*
 * Saves the file parts of a multipart/form-data body held whole in memory. parseMultipartBody
 * walks the body from delimiter to delimiter and reads each part's header block with
 * readPartHeaders. Each part that names a file goes to saveFilePart, which writes it through one
 * UploadFileWriter shared by all parts and records how it went. Two flags carried across the
 * parts, a storage failure and a full pending-upload budget, decide the final status together with
 * the list of files.
 */
#include "tessaron/net/http/MultipartBody.h"

#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/MultipartParseResult.h"
#include "tessaron/net/http/UploadFileWriter.h"

#include <algorithm>
#include <string_view>

namespace tessaron::http {
namespace {

void setStatus(UploadResult& result, std::int32_t statusCode, const std::string& statusMessage) {
    result.statusCode = statusCode;
    result.statusMessage = statusMessage;
}

// Turns a writer outcome into the file's error text. opened tells whether the failure came after
// open succeeded, while writing or finishing, or from open itself; the writer's own
// storage-failure text is appended.
std::string errorText(UploadFileWriter::Outcome outcome, bool opened, const UploadFileWriter& writer) {
    switch (outcome) {
    case UploadFileWriter::Outcome::Ready:
        return "";
    case UploadFileWriter::Outcome::NameTaken:
        return "File already exists";
    case UploadFileWriter::Outcome::BadName:
        return "Failed to create file";
    default:
        return std::string(opened ? "Failed to write file: " : "Failed to create file: ") + writer.storageFailure();
    }
}

// Saves one part's content; the file record says how it went.
UploadedFile saveFilePart(const PartHeaders& headers, std::string_view content, UploadFileWriter& writer,
                          bool& storageFailed, bool& storageFull) {
    UploadedFile file;
    file.fieldName = headers.fieldName;
    file.filename = headers.filename;
    file.contentType = headers.contentType.empty() ? "application/octet-stream" : headers.contentType;
    // The size is the part's length even when the file is not saved.
    file.size = content.size();

    UploadFileWriter::Outcome outcome = writer.open(headers.filename);
    const bool opened = outcome == UploadFileWriter::Outcome::Ready;
    if (opened) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
        // A failed write skips finish and counts as a storage failure.
        outcome = writer.write(bytes, content.size()) ? writer.finish() : UploadFileWriter::Outcome::StorageFailed;
    }
    file.success = outcome == UploadFileWriter::Outcome::Ready;
    // A writer over the pending-upload budget reports that reason in place of its outcome's text.
    file.error = writer.overBudget() ? std::string(pendingUploadsFull) : errorText(outcome, opened, writer);
    storageFull = storageFull || writer.overBudget();
    if (file.success) {
        file.savedName = writer.name();
    }
    // Runs after every part, saved or not, because the same writer serves the next part.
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
    // The rules of StreamingMultipartParser: a delimiter is CRLF "--" boundary, the first may
    // also start the body, and a part may end right after its header lines.
    const std::string boundaryMarker = "--" + boundary;
    const std::string delimiter = std::string(multipartLineEnd) + boundaryMarker;
    const std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    UploadFileWriter writer(targetDirectory, config.uniqueFilenames, config.allowOverwrite, config.pendingUploads);
    bool storageFailed = false;
    bool storageFull = false;

    std::size_t position = body.find(delimiter);
    // A body that begins with the marker itself, with no CRLF before it, starts its first part
    // right after the marker; otherwise the walk starts after the first CRLF-led delimiter, and
    // with neither no part is read.
    if (body.substr(0, boundaryMarker.size()) == boundaryMarker) {
        position = boundaryMarker.size();
    } else if (position != std::string_view::npos) {
        position += delimiter.size();
    }
    // Two dashes right after a delimiter make it the closing one, which ends the walk.
    while (position != std::string_view::npos && body.substr(position, 2) != "--") {
        if (body.substr(position, 2) == multipartLineEnd) {
            position += multipartLineEnd.size();
        }
        const std::size_t next = body.find(delimiter, position);
        if (next == std::string_view::npos) {
            break;  // a last part without its delimiter is incomplete and not taken
        }
        const std::size_t partStart = position;
        position = next + delimiter.size();
        const std::size_t split = body.find(multipartHeadersEnd, partStart);
        // A part that starts with CRLF has no header lines, and a blank line found only beyond
        // next belongs to a later part.
        if (body.substr(partStart, multipartLineEnd.size()) == multipartLineEnd || split == std::string_view::npos ||
            split > next) {
            continue;  // no header lines, or the part ends inside them: no file
        }
        // The blank line may overlap the delimiter. In X CRLF CRLF --B the blank line starts at
        // offset 1 and the delimiter at 3, so 1 + 4 passes 3 and min clamps the content to empty.
        const std::size_t contentStart = std::min(split + multipartHeadersEnd.size(), next);
        const std::string_view content = body.substr(contentStart, next - contentStart);
        const PartHeaders headers = readPartHeaders(body.substr(partStart, split - partStart));
        if (headers.filename.empty()) {
            continue;  // a form field, or a file input sent without a file
        }
        result.files.push_back(saveFilePart(headers, content, writer, storageFailed, storageFull));
    }

    // The checks go in order of precedence: a full budget outranks a storage failure, which
    // outranks a rejected name. When every file was saved, the status stays as UploadResult holds
    // it.
    if (result.files.empty()) {
        setStatus(result, 400, "Bad Request");
        result.error = "No file in upload";
    } else if (storageFull) {
        setStatus(result, 507, "Insufficient Storage");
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
