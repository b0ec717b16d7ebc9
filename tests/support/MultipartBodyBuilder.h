#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaron::test {

// Writes multipart/form-data bodies as browsers and curl send them:
//
//   MultipartBodyBuilder body("XyZ");
//   body.addFile("file", "a.wav", "RIFF...").addField("title", "take 1");
//   request.body = body.bytes();
class MultipartBodyBuilder {
public:
    explicit MultipartBodyBuilder(std::string boundary);

    MultipartBodyBuilder& addFile(const std::string& fieldName, const std::string& filename, const std::string& content,
                                  const std::string& contentType = "application/octet-stream");
    MultipartBodyBuilder& addField(const std::string& name, const std::string& value);
    // Any text, copied as it is.
    MultipartBodyBuilder& addRaw(const std::string& text);
    // Leaves the closing boundary out.
    MultipartBodyBuilder& withoutClosingBoundary();

    std::string text() const;
    std::vector<std::uint8_t> bytes() const;
    // "multipart/form-data; boundary=" and the boundary.
    std::string contentType() const;

private:
    std::string boundary;
    std::string parts;
    bool closed = true;
};

// Every regular file of a directory (not below it), name to content.
std::map<std::string, std::string> filesIn(const std::string& directory);

} // namespace tessaron::test
