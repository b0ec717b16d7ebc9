#pragma once

#include "tessaron/core/Export.h"

#include <string>
#include <string_view>

namespace tessaron::http {

// Line ends in multipart bodies, and the blank line that ends a part's header block.
inline constexpr std::string_view multipartLineEnd = "\r\n";
inline constexpr std::string_view multipartHeadersEnd = "\r\n\r\n";

// The boundary parameter of a multipart Content-Type value ("boundary=", case-sensitive): a
// quoted value without its quotes, else the text up to ";", white space or a line end, trailing
// white space removed. "" when there is none.
TESSARON_API std::string extractMultipartBoundary(const std::string& contentType);

// What the upload roads read from one part's header block.
struct PartHeaders {
    // The first name="..." of the Content-Disposition line (which is the file name when
    // filename="..." comes first).
    std::string fieldName;
    std::string filename;
    // A filename="..." attribute with its closing quote was found, maybe empty.
    bool hasFilename = false;
    // The Content-Type line's value; empty when there is none.
    std::string contentType;
};

// Header names as multipart bodies from browsers and curl spell them ("Content-Disposition:",
// "Content-Type:"), case-sensitive.
PartHeaders readPartHeaders(std::string_view headers);

} // namespace tessaron::http
