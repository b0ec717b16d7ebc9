/*
 * Reads what the upload code needs from a multipart request by plain, case-sensitive text search.
 * From the request's Content-Type it takes the boundary. From each part's header block it takes
 * the Content-Disposition name and filename attributes and the Content-Type line.
 */
#include "tessaron/net/http/MultipartHeaders.h"

#include "tessaron/net/http/HttpRequest.h"

#include <algorithm>

namespace tessaron::http {
namespace {

// The text between an opening marker and the next '"'; found only with its closing quote.
bool quotedAttribute(std::string_view line, std::string_view opening, std::string& value) {
    // The opening is searched anywhere in the line, so name=" also matches the tail of filename=".
    // The value is taken raw, with no unescaping, up to the first quote.
    const std::size_t start = line.find(opening);
    if (start == std::string_view::npos) {
        return false;
    }
    const std::size_t valueStart = start + opening.size();
    const std::size_t close = line.find('"', valueStart);
    if (close == std::string_view::npos) {
        return false;
    }
    value = std::string(line.substr(valueStart, close - valueStart));
    return true;
}

// The rest of the first line that begins with the name, up to its line end.
std::string_view headerLine(std::string_view headers, std::string_view name) {
    std::size_t start = 0;
    // The last line ends at headers.size(); stepping past it puts start at size + 2, which ends
    // the loop.
    while (start <= headers.size()) {
        const std::size_t end = std::min(headers.find(multipartLineEnd, start), headers.size());
        const std::string_view line = headers.substr(start, end - start);
        if (line.substr(0, name.size()) == name) {
            return line.substr(name.size());
        }
        start = end + multipartLineEnd.size();
    }
    return {};
}

} // namespace

std::string extractMultipartBoundary(const std::string& contentType) {
    const std::size_t marker = contentType.find("boundary=");
    if (marker == std::string::npos) {
        return "";
    }
    // 9 is the length of "boundary=".
    std::string boundary = contentType.substr(marker + 9);
    boundary.erase(0, std::min(boundary.find_first_not_of(" \t"), boundary.size()));
    if (boundary.empty()) {
        return "";
    }
    if (boundary.front() == '"') {
        boundary.erase(0, 1);
        // A quoted value without its closing quote keeps the rest of the text.
        boundary = boundary.substr(0, boundary.find('"'));
    } else {
        boundary = boundary.substr(0, boundary.find_first_of("; \t\r\n"));
    }
    const std::size_t last = boundary.find_last_not_of(" \t\r\n");
    boundary.erase(last == std::string::npos ? 0 : last + 1);
    return boundary;
}

PartHeaders readPartHeaders(std::string_view headers) {
    PartHeaders part;
    std::string_view disposition;
    const std::size_t dispositionStart = headers.find("Content-Disposition:");
    if (dispositionStart != std::string_view::npos) {
        // The disposition is cut at its line end. Without that header it stays empty, so neither
        // attribute is found and hasFilename stays false.
        disposition = headers.substr(dispositionStart);
        disposition = disposition.substr(0, disposition.find(multipartLineEnd));
    }
    quotedAttribute(disposition, "name=\"", part.fieldName);
    part.hasFilename = quotedAttribute(disposition, "filename=\"", part.filename);

    part.contentType = std::string(trimOptionalWhitespace(headerLine(headers, "Content-Type:")));
    return part;
}

} // namespace tessaron::http
