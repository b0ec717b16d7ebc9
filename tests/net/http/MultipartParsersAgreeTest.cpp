// The body read whole and the body streamed in two pieces cut at every offset must give the same
// files: a disagreement lets a client smuggle a part past one of the two readings.
#include "tessaron/net/http/MultipartBody.h"
#include "tessaron/net/http/StreamingMultipartParser.h"

#include "support/MultipartBodyBuilder.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using Files = std::map<std::string, std::string>;

// Gives the header line of a file part in field "f". Callers add the blank line that ends the
// part's headers.
const std::string fileHead(const std::string& name) {
    return "Content-Disposition: form-data; name=\"f\"; filename=\"" + name + "\"\r\n";
}

// Saved names, each with its field and file name, and the bytes on disk.
struct Reading {
    // One entry per reported file, in reading order, as "field|filename|savedName".
    std::vector<std::string> parts;
    Files written;

    // Both the part list and the directory contents must match for two readings to compare equal.
    bool operator==(const Reading& other) const { return parts == other.parts && written == other.written; }
};

// Lets gtest print both readings when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reading& reading) {
    for (const std::string& part : reading.parts) {
        out << "[" << part << "] ";
    }
    for (const auto& [name, content] : reading.written) {
        out << name << "='" << content << "' ";
    }
    return out;
}

std::string describeFile(const UploadedFile& file) {
    return file.fieldName + "|" + file.filename + "|" + file.savedName;
}

// Reads the body with parseMultipartBody in a fresh directory with the default config. Every
// reported file must have saved.
Reading readWhole(const std::string& body) {
    test::TemporaryDirectory directory;
    HttpRequest request;
    request.method = "POST";
    request.headers["Content-Type"] = "multipart/form-data; boundary=XyZ";
    request.body.assign(body.begin(), body.end());
    request.contentLength = body.size();
    Reading reading;
    for (const UploadedFile& file : parseMultipartBody(request, directory.path(), FileServerConfig{}).files) {
        EXPECT_TRUE(file.success) << file.error;
        reading.parts.push_back(describeFile(file));
    }
    reading.written = test::filesIn(directory.path());
    return reading;
}

// Feeds the body in two pieces split at cut, with only the second marked as last. Cut 0 gives an
// empty first piece, and cut equal to the size gives an empty last piece. maxFileSize 1024 is
// above every content size in these cases. Unlike readWhole, this does not check each file's
// success flag.
Reading readStreamed(const std::string& body, std::size_t cut) {
    test::TemporaryDirectory directory;
    MultipartParserConfig config;
    config.targetDirectory = directory.path();
    config.boundary = "XyZ";
    config.maxFileSize = 1024;
    StreamingMultipartParser parser(config);
    // Both feeds must return true, including the feed of an empty piece.
    EXPECT_TRUE(parser.feed(std::vector<std::uint8_t>(body.begin(), body.begin() + cut), false));
    EXPECT_TRUE(parser.feed(std::vector<std::uint8_t>(body.begin() + cut, body.end()), true));
    Reading reading;
    for (const UploadedFile& file : parser.getResult().files) {
        reading.parts.push_back(describeFile(file));
    }
    reading.written = test::filesIn(directory.path());
    return reading;
}

struct AgreementCase {
    const char* name;
    std::string body;
    Reading expected;
};

TEST(MultipartParsers, FindTheSamePartsInEveryBodyWhereverItIsCut) {
    // This delimiter ends the last part and closes the body. Its leading CRLF belongs to the
    // delimiter, not to the content.
    const std::string close = "\r\n--XyZ--\r\n";
    // Across these cases, a boundary counts only at the start of the body or right after CRLF.
    // Parts without a Content-Disposition with a filename give no file. A part whose delimiter
    // never arrives is dropped, and anything after the closing boundary is ignored.
    const std::vector<AgreementCase> cases = {
        {"a boundary inside content without a line end before it is content",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\nab--XyZcd" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "ab--XyZcd"}}}},
        {"a part smuggled after a bare boundary inside content stays content",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\nDATA--XyZ\r\n" + fileHead("injected.txt") + "\r\nX" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "DATA--XyZ\r\n" + fileHead("injected.txt") + "\r\nX"}}}},
        {"a part that ends right after its header lines is empty and the next one is its own",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\n--XyZ\r\n" + fileHead("b.txt") + "\r\nbee" + close,
         {{"f|a.txt|a.txt", "f|b.txt|b.txt"}, {{"a.txt", ""}, {"b.txt", "bee"}}}},
        {"an empty part after a blank line",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\n" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", ""}}}},
        {"a first boundary after a preamble needs its line end",
         "pre--XyZ\r\n" + fileHead("no.txt") + "\r\nno\r\n--XyZ\r\n" + fileHead("a.txt") + "\r\nyes" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "yes"}}}},
        {"a field's value holding a bare boundary does not end the field",
         "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\nv--XyZ\r\n" + fileHead("x.txt") +
             "\r\nx\r\n--XyZ\r\n" + fileHead("a.txt") + "\r\na" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "a"}}}},
        {"a part without header lines may hold header-like content",
         "--XyZ\r\n\r\n" + fileHead("x.txt") + "\r\nx" + close, {{}, {}}},
        {"a part that ends inside its header lines is no file",
         "--XyZ\r\n" + fileHead("x.txt") + "--XyZ\r\n" + fileHead("a.txt") + "\r\na" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "a"}}}},
        {"content with line ends, dashes and near-boundaries",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\n\r\n\r\n-XyZ\r\n--Xy\r\n--XyZ--" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "\r\n\r\n-XyZ\r\n--Xy"}}}},
        {"a last part without its delimiter is dropped",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\na\r\n--XyZ\r\n" + fileHead("b.txt") + "\r\ncut\r\n",
         {{"f|a.txt|a.txt"}, {{"a.txt", "a"}}}},
        {"text after the closing boundary is ignored",
         "--XyZ\r\n" + fileHead("a.txt") + "\r\na" + close + "--XyZ\r\n" + fileHead("b.txt") + "\r\nb" + close,
         {{"f|a.txt|a.txt"}, {{"a.txt", "a"}}}},
        {"a delimiter cut short at the end of the body", "--XyZ\r\n" + fileHead("a.txt") + "\r\na\r\n--Xy",
         {{}, {}}},
    };
    // Each case is checked once whole and then at every cut from 0 to the body length, so a
    // boundary or line end split across the two pieces is tested at every byte.
    for (const AgreementCase& c : cases) {
        EXPECT_EQ(readWhole(c.body), c.expected) << c.name;
        for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
            EXPECT_EQ(readStreamed(c.body, cut), c.expected) << c.name << ", cut at " << cut;
        }
    }
}

} // namespace
} // namespace tessaron::http
