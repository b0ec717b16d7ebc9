/*
 * Tests parseMultipartBody, which stores each file part of a multipart/form-data body in a target
 * directory. It reports one UploadedFile per file part and an overall status. The fixture writes
 * "old" to a.wav in a fresh temporary directory before each test, so tests can check name
 * collisions. parse builds a POST request from a MultipartBodyBuilder with a matching
 * contentLength. The describe helpers flatten results into strings, so one assertion compares a
 * whole outcome.
 */
#include "tessaron/net/http/MultipartBody.h"

#include "tessaron/core/FileSystem.h"

#include "support/FileSizeLimit.h"
#include "support/MultipartBodyBuilder.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using test::MultipartBodyBuilder;
using Files = std::map<std::string, std::string>;

// Gives one line per file: field, client file name, content type, saved name, size, and either
// "saved" or the error text.
std::string describe(const UploadedFile& file) {
    return file.fieldName + "|" + file.filename + "|" + file.contentType + "|" + file.savedName + "|" +
           std::to_string(file.size) + "|" + (file.success ? "saved" : file.error);
}

// The first line holds the status code, the message and the top-level error. The error is empty on
// success, which leaves a trailing space as in "201 Created ".
std::vector<std::string> describe(const UploadResult& result) {
    std::vector<std::string> lines = {std::to_string(result.statusCode) + " " + result.statusMessage + " " +
                                      result.error};
    for (const UploadedFile& file : result.files) {
        lines.push_back(describe(file));
    }
    return lines;
}

class MultipartBodyTest : public ::testing::Test {
protected:
    MultipartBodyTest() {
        const std::string existing = "old";
        FileSystem::writeFile(target.file("a.wav"), reinterpret_cast<const uint8_t*>(existing.data()), existing.size());
    }

    // An empty contentType uses the builder's own header, which carries its boundary. Passing a
    // value lets a test drop the boundary.
    UploadResult parse(const MultipartBodyBuilder& body, const std::string& contentType = "") {
        HttpRequest request;
        request.method = "POST";
        request.headers["Content-Type"] = contentType.empty() ? body.contentType() : contentType;
        request.body = body.bytes();
        request.contentLength = request.body.size();
        return parseMultipartBody(request, target.path(), config);
    }

    test::TemporaryDirectory target;
    // Tests may change config before calling parse. With the defaults, names are made unique, as
    // a.wav becoming a_1.wav shows.
    FileServerConfig config;
};

// The preamble and the text field produce no entries, and the part with an empty filename is
// skipped. The second a.wav keeps the near-boundary "--Xy" in its 14 content bytes. Unique names
// count up past the existing a.wav, giving a_1.wav and then a_2.wav. The last part puts filename
// before name, so its field name reads as "first.txt".
TEST_F(MultipartBodyTest, SavesEveryFilePartUnderAUniqueNameAndSkipsFields) {
    MultipartBodyBuilder body("XyZ");
    body.addRaw("preamble to ignore\r\n")
        .addFile("take", "a.wav", "first", "audio/wav \t")  // the value loses its trailing whitespace
        .addField("title", "not a file")
        .addFile("take", "a.wav", "second\r\n--Xy\r\n")
        .addRaw("--XyZ\r\nContent-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\nskipped\r\n")
        .addRaw("--XyZ\r\nContent-Disposition: form-data; filename=\"first.txt\"; name=\"f\"\r\n\r\n\r\n");
    const UploadResult result = parse(body);

    EXPECT_EQ(describe(result), (std::vector<std::string>{
                                    "201 Created ",
                                    "take|a.wav|audio/wav|a_1.wav|5|saved",
                                    "take|a.wav|application/octet-stream|a_2.wav|14|saved",
                                    // The first name=" is the one inside filename=" when that comes first.
                                    "first.txt|first.txt|application/octet-stream|first.txt|0|saved",
                                }));
    EXPECT_EQ(test::filesIn(target.path()), (Files{{"a.wav", "old"},
                                                   {"a_1.wav", "first"},
                                                   {"a_2.wav", "second\r\n--Xy\r\n"},
                                                   {"first.txt", ""}}));
}

TEST_F(MultipartBodyTest, ClientPathsAreCutToTheirFileNameInsideTheTarget) {
    MultipartBodyBuilder body("XyZ");
    body.addFile("f", "../../x.wav", "1").addFile("f", "C:\\tmp\\x.wav", "2").addFile("f", std::string(300, 'n'), "3");
    const UploadResult result = parse(body);
    EXPECT_EQ(result.statusCode, 201);
    EXPECT_EQ(test::filesIn(target.path()),
              (Files{{"a.wav", "old"}, {"x.wav", "1"}, {"x_1.wav", "2"}, {std::string(255, 'n'), "3"}}));
}

// With uniqueFilenames off, an existing name fails with "File already exists" while the other
// parts still save. "dir/.." cannot be created. Any failed part turns the whole answer into 400.
// With allowOverwrite on, a.wav replaces "old" and the answer is 201.
TEST_F(MultipartBodyTest, AnswersCreatedOnlyWhenEveryFilePartWasSaved) {
    config.uniqueFilenames = false;
    MultipartBodyBuilder body("XyZ");
    body.addFile("f", "a.wav", "new").addFile("f", "b.wav", "b").addFile("f", "dir/..", "x");
    EXPECT_EQ(describe(parse(body)), (std::vector<std::string>{
                                         "400 Bad Request ",
                                         "f|a.wav|application/octet-stream||3|File already exists",
                                         "f|b.wav|application/octet-stream|b.wav|1|saved",
                                         "f|dir/..|application/octet-stream||1|Failed to create file",
                                     }));
    EXPECT_EQ(test::filesIn(target.path()), (Files{{"a.wav", "old"}, {"b.wav", "b"}}));

    config.allowOverwrite = true;
    MultipartBodyBuilder overwrite("XyZ");
    overwrite.addFile("f", "a.wav", "new");
    EXPECT_EQ(parse(overwrite).statusCode, 201);
    EXPECT_EQ(test::filesIn(target.path()), (Files{{"a.wav", "new"}, {"b.wav", "b"}}));
}

// The FileSizeLimit is active only during parse, and reset ends it before the checks. The 1 MiB
// part then fails with "File too large" and leaves no file, while the small part stays saved. A
// write failure gives 500 rather than 400.
TEST_F(MultipartBodyTest, AFileThatCannotBeStoredIsAServerErrorAndLeavesNothing) {
    MultipartBodyBuilder body("XyZ");
    body.addFile("f", "small.wav", "ok").addFile("f", "large.wav", std::string(1 << 20, 'x'));
    std::optional<test::FileSizeLimit> limit(std::in_place, 1024);
    const UploadResult result = parse(body);
    limit.reset();

    EXPECT_EQ(describe(result), (std::vector<std::string>{
                                    "500 Internal Server Error ",
                                    "f|small.wav|application/octet-stream|small.wav|2|saved",
                                    "f|large.wav|application/octet-stream||1048576|Failed to write file: File too large",
                                }));
    EXPECT_EQ(test::filesIn(target.path()), (Files{{"a.wav", "old"}, {"small.wav", "ok"}}));
}

// Each of these gives "No file in upload" and writes nothing: a body with only a field and an
// empty-filename part, a part without its closing boundary, part headers that never end, and an
// empty body. A Content-Type without a boundary gets its own error.
TEST_F(MultipartBodyTest, BodiesWithoutABoundaryOrAnyFilePartAreRefused) {
    MultipartBodyBuilder fieldsOnly("XyZ");
    fieldsOnly.addField("title", "t").addRaw(
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\n\r\n");
    MultipartBodyBuilder unterminated("XyZ");
    unterminated.addFile("f", "b.wav", "cut off").withoutClosingBoundary();
    MultipartBodyBuilder noHeaderEnd("XyZ");
    noHeaderEnd.addRaw("--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"b.wav\"\r\n");

    const std::vector<std::pair<UploadResult, std::string>> cases = {
        {parse(fieldsOnly), "400 Bad Request No file in upload"},
        {parse(unterminated), "400 Bad Request No file in upload"},
        {parse(noHeaderEnd), "400 Bad Request No file in upload"},
        {parse(MultipartBodyBuilder("XyZ")), "400 Bad Request No file in upload"},
        {parse(unterminated, "multipart/form-data"), "400 Bad Request Missing boundary in Content-Type"},
    };
    for (const auto& [result, expected] : cases) {
        EXPECT_EQ(describe(result), std::vector<std::string>{expected});
    }
    EXPECT_EQ(test::filesIn(target.path()), (Files{{"a.wav", "old"}}));
}

} // namespace
} // namespace tessaron::http
