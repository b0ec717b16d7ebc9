/*
 * Checks the naming helpers used for uploads: taking the boundary out of a Content-Type, cutting a
 * client filename down to its last path piece, and finding a free name in a directory by counting
 * up a suffix. It also checks that parseMultipartBody fails a part once suffixes run out, rather
 * than overwriting a file.
 */
#include "tessaron/net/http/MultipartBody.h"
#include "tessaron/net/http/MultipartHeaders.h"
#include "tessaron/net/http/UploadNames.h"

#include "tessaron/core/FileSystem.h"

#include "support/MultipartBodyBuilder.h"
#include "support/BytesText.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::http {
namespace {

// A plain write, not FileSystem::writeFile: the test makes 10,000 of these files, and that one
// syncs each to disk, which takes minutes on a busy machine.
void touch(const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << 'x';
    file.close();
    // The ASSERT sits in a void helper, so on failure it leaves only touch, not the calling test.
    ASSERT_TRUE(file) << path;
}

// Leading blanks are skipped; a quoted value may hold spaces and ';', and an unterminated quote
// runs to the end. An unquoted value stops at ';' or whitespace. "Boundary" with a capital B
// yields nothing.
TEST(UploadNames, TheBoundaryComesFromTheContentTypeWithoutQuotesOrTrailingSpace) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"multipart/form-data; boundary=XyZ", "XyZ"},
        {"multipart/form-data; boundary=\"a b;c\"; charset=utf-8", "a b;c"},
        {"multipart/form-data; boundary=\"unterminated", "unterminated"},
        {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
        {"multipart/form-data; boundary= \tabc def", "abc"},
        {"multipart/form-data; boundary=abc\r\n", "abc"},
        {"multipart/form-data; boundary=", ""},
        {"multipart/form-data; boundary=  ", ""},
        {"multipart/form-data; boundary=\"\"", ""},
        {"multipart/form-data; Boundary=abc", ""},
        {"multipart/form-data", ""},
    };
    for (const auto& [contentType, expected] : cases) {
        EXPECT_EQ(extractMultipartBoundary(contentType), expected) << contentType;
    }
}

// Both '/' and '\' end a path piece, and bytes below 0x20 are dropped while 0x7f and UTF-8 bytes
// stay. Names are cut to 255 bytes, a trailing separator leaves "", and ".." passes through
// unchanged.
TEST(UploadNames, ClientNamesKeepOnlyTheirLastPieceWithoutControlBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.wav", "a.wav"},
        {"../../x.wav", "x.wav"},
        {"C:\\tmp\\x.wav", "x.wav"},
        {"dir/sub\\x.wav", "x.wav"},
        {std::string("a\0b\x01\x1f\x7f\xc3\xa9.wav", 12), "ab\x7f\xc3\xa9.wav"},
        {"x\r\n.wav", "x.wav"},
        {std::string(300, 'n'), std::string(255, 'n')},
        {std::string(255, 'n'), std::string(255, 'n')},
        {"dir/", ""},
        {"..", ".."},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(sanitizeFilename(name), expected) << name;
    }
}

TEST(UploadNames, UniqueNamesCountUpBeforeTheLastExtensionPastEveryKindOfEntry) {
    test::TemporaryDirectory directory;
    touch(directory.file("a.wav"));
    touch(directory.file("b.wav"));
    touch(directory.file("b_1.wav"));
    touch(directory.file("notes"));
    touch(directory.file("archive.tar.gz"));
    std::filesystem::create_directory(directory.file("folder.wav"));
    std::filesystem::create_symlink(directory.file("nowhere"), directory.file("link.wav"));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"free.wav", "free.wav"},
        {"a.wav", "a_1.wav"},
        {"b.wav", "b_2.wav"},
        {"notes", "notes_1"},
        {"archive.tar.gz", "archive.tar_1.gz"},
        {"folder.wav", "folder_1.wav"},
        {"link.wav", "link_1.wav"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(generateUniqueFilename(directory.path(), name), expected) << name;
        // A trailing '/' on the directory gives the same answer.
        EXPECT_EQ(generateUniqueFilename(directory.path() + "/", name), expected) << name;
    }
}

TEST(UploadNames, UniqueNamingThatRunsOutOfCandidatesFailsThePartInsteadOfOverwriting) {
    test::TemporaryDirectory directory;
    touch(directory.file("a.wav"));
    // With a.wav and a_1 to a_9998 present, a_9999.wav is the last free candidate.
    for (int n = 1; n < maxUniqueFilenameSuffix; ++n) {
        touch(directory.file("a_" + std::to_string(n) + ".wav"));
    }
    EXPECT_EQ(generateUniqueFilename(directory.path(), "a.wav"), "a_9999.wav");
    touch(directory.file("a_9999.wav"));
    // When every candidate is taken, the answer is empty rather than an existing name.
    EXPECT_EQ(generateUniqueFilename(directory.path(), "a.wav"), "");

    HttpRequest request;
    request.method = "POST";
    request.headers["Content-Type"] = "multipart/form-data; boundary=XyZ";
    const std::string body = test::MultipartBodyBuilder("XyZ").addFile("f", "a.wav", "new").text();
    request.body.assign(body.begin(), body.end());
    // The request fails with 400, the file reports "File already exists", a_9999.wav keeps its
    // "x", and the directory still holds 10,000 entries.
    const UploadResult result = parseMultipartBody(request, directory.path(), FileServerConfig{});
    EXPECT_EQ(result.statusCode, 400);
    ASSERT_EQ(result.files.size(), 1U);
    EXPECT_EQ(result.files[0].error, "File already exists");
    EXPECT_EQ(test::textOf(FileSystem::readFile(directory.file("a_9999.wav"))), "x");
    EXPECT_EQ(FileSystem::listDirectory(directory.path(), true).size(), 10000U);
}

} // namespace
} // namespace tessaron::http
