/*
 * Accumulates multipart/form-data parts as CRLF-delimited text in one string, and appends the
 * closing delimiter only when the body is read and only while closed is true. Through addRaw and
 * withoutClosingBoundary, a test can also build malformed bodies. filesIn reads a directory's
 * regular files into a map from file name to content.
 */
#include "support/MultipartBodyBuilder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace tessaron::test {

MultipartBodyBuilder::MultipartBodyBuilder(std::string boundary) : boundary(std::move(boundary)) {}

MultipartBodyBuilder& MultipartBodyBuilder::addFile(const std::string& fieldName, const std::string& filename,
                                                    const std::string& content, const std::string& contentType) {
    // Each part starts with "--" and the boundary and ends with CRLF; the field name and filename
    // are copied without escaping.
    parts += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" +
             filename + "\"\r\nContent-Type: " + contentType + "\r\n\r\n" + content + "\r\n";
    return *this;
}

MultipartBodyBuilder& MultipartBodyBuilder::addField(const std::string& name, const std::string& value) {
    // With boundary "XyZ", addField("title", "take 1") appends "--XyZ\r\nContent-Disposition:
    // form-data; name=\"title\"\r\n\r\ntake 1\r\n".
    parts += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    return *this;
}

MultipartBodyBuilder& MultipartBodyBuilder::addRaw(const std::string& text) {
    parts += text;
    return *this;
}

MultipartBodyBuilder& MultipartBodyBuilder::withoutClosingBoundary() {
    closed = false;
    return *this;
}

std::string MultipartBodyBuilder::text() const {
    // The closing "--XyZ--\r\n" is added on each call and not stored, so parts can still be added
    // after text() or bytes().
    return closed ? parts + "--" + boundary + "--\r\n" : parts;
}

std::vector<std::uint8_t> MultipartBodyBuilder::bytes() const {
    const std::string body = text();
    // Each char is converted to a byte; chars above 0x7F become their unsigned value.
    return std::vector<std::uint8_t>(body.begin(), body.end());
}

std::string MultipartBodyBuilder::contentType() const {
    return "multipart/form-data; boundary=" + boundary;
}

std::map<std::string, std::string> filesIn(const std::string& directory) {
    std::map<std::string, std::string> files;
    // directory_iterator throws std::filesystem::filesystem_error when the directory cannot be
    // opened; subdirectories are skipped, not entered.
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.is_regular_file()) {
            // Binary mode keeps CRLF and every other byte exactly as stored.
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

} // namespace tessaron::test
