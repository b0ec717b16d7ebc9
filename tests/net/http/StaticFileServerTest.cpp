/*
 * Tests serveStaticFile against files written into a temporary root. It covers content types and
 * download dispositions, byte ranges, If-Range, If-Match and If-Unmodified-Since, streaming of
 * large files and ranges, and refusals for directories and bad paths. The fixture's serve builds a
 * request and stores the response in a member. It pulls ETag and Last-Modified out of the headers
 * and checks that a served file carries both and a refusal neither, so the remaining headers
 * compare exactly. drain plays the connection for streamed bodies, calling bodyProducer until it
 * answers false and recording each chunk's size.
 */
#include "tessaron/net/http/StaticFileServer.h"

#include "tessaron/core/FileSystem.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using Headers = std::map<std::string, std::string>;

// Converts bytes one for one, so NUL bytes survive into the compared string.
std::string bodyText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A streamed body as the connection sends it: chunks until the producer answers false.
struct Drained {
    std::string body;
    std::vector<std::size_t> chunkSizes;
};

// Every call's chunk is appended, including the one that answers false; the {3, 3, 1} case below
// shows that call can still carry the last bytes.
Drained drain(const HttpResponse& response) {
    Drained drained;
    std::vector<std::uint8_t> chunk;
    bool more = true;
    while (more) {
        more = response.bodyProducer(chunk);
        drained.body += bodyText(chunk);
        drained.chunkSizes.push_back(chunk.size());
    }
    return drained;
}

class StaticFileServerTest : public ::testing::Test {
protected:
    // Every test starts with the ten-byte hello.txt holding 0123456789 directly under the
    // configured root.
    StaticFileServerTest() {
        config.rootDirectory = root.path();
        write("hello.txt", "0123456789");
    }

    void write(const std::string& name, const std::string& content) {
        const std::string path = root.file(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // A failing ASSERT_TRUE here returns from write only, not from the calling test.
        ASSERT_TRUE(FileSystem::writeFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    }

    // The validators of a served file are set aside, so that the other headers compare exactly.
    bool serve(const std::string& method, const std::string& path, const std::string& range = "",
               const std::string& ifRange = "") {
        HttpRequest request;
        request.method = method;
        if (!range.empty()) {
            // The key is lowercase "range" here, while the 412 test uses "Range"; both must reach
            // the server as a range.
            request.headers["range"] = range;
        }
        if (!ifRange.empty()) {
            request.headers["If-Range"] = ifRange;
        }
        // A fresh response on each call keeps headers from an earlier serve out of the
        // comparisons.
        response = HttpResponse{};
        const bool served = serveStaticFile(request, path, config, response);
        entityTag = response.headers["ETag"];
        lastModified = response.headers["Last-Modified"];
        // A true result and the two validators go together: the 403, 404, 413 and 416 refusals
        // carry neither.
        EXPECT_EQ(served, !entityTag.empty() && !lastModified.empty()) << path;
        response.headers.erase("ETag");
        response.headers.erase("Last-Modified");
        return served;
    }

    test::TemporaryDirectory root;
    FileServerConfig config;
    HttpResponse response;
    std::string entityTag;
    std::string lastModified;
};

TEST_F(StaticFileServerTest, WholeFilesCarryTheirTypeAndOnlyDownloadTypesANameToSaveUnder) {
    write("take 1.wav", "RIFF");
    write("data.json", "{}");
    write("cover.png", "png");
    write("blob", "bytes");
    // Present on every whole file served, in addition to its type and, for download types, a
    // Content-Disposition.
    const Headers cached = {{"Accept-Ranges", "bytes"}, {"Cache-Control", "public, max-age=3600"}};
    const auto with = [&](Headers extra) {
        extra.insert(cached.begin(), cached.end());
        return extra;
    };
    // Text and image types get no disposition; wav, json and a name without an extension are
    // downloads, with their own name quoted.
    const std::vector<std::pair<std::string, Headers>> cases = {
        {"hello.txt", with({{"Content-Type", "text/plain"}})},
        {"cover.png", with({{"Content-Type", "image/png"}})},
        {"take 1.wav",
         with({{"Content-Type", "audio/wav"}, {"Content-Disposition", "attachment; filename=\"take 1.wav\""}})},
        {"data.json",
         with({{"Content-Type", "application/json"}, {"Content-Disposition", "attachment; filename=\"data.json\""}})},
        {"blob",
         with({{"Content-Type", "application/octet-stream"},
               {"Content-Disposition", "attachment; filename=\"blob\""}})},
    };
    for (const auto& [name, headers] : cases) {
        EXPECT_TRUE(serve("GET", name)) << name;
        EXPECT_EQ(response.statusCode, 200) << name;
        EXPECT_EQ(response.headers, headers) << name;
        EXPECT_EQ(bodyText(response.body), bodyText(FileSystem::readFile(root.file(name)))) << name;
        EXPECT_FALSE(response.isStreaming()) << name;
    }
    serve("GET", "hello.txt");
    // Content-Length is not among the stored headers; serializeHead writes it from the body, after
    // the others in the map's order.
    EXPECT_EQ(response.serializeHead(),
              "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nCache-Control: public, max-age=3600\r\n"
              "Content-Type: text/plain\r\nContent-Length: 10\r\n\r\n");
}

TEST_F(StaticFileServerTest, DownloadNamesCannotBreakOutOfTheirHeader) {
    // A quote and a backslash are escaped with a backslash, CR, LF and DEL are dropped so no extra
    // header line can form, and UTF-8 bytes pass unchanged.
    EXPECT_EQ(attachmentDisposition("a\"b\\c.wav"), "attachment; filename=\"a\\\"b\\\\c.wav\"");
    EXPECT_EQ(attachmentDisposition("x\r\nSet-Cookie: y\x7f.wav"), "attachment; filename=\"xSet-Cookie: y.wav\"");
    EXPECT_EQ(attachmentDisposition("caf\xc3\xa9.wav"), "attachment; filename=\"caf\xc3\xa9.wav\"");

    // Through the server the same holds: the \x01 byte disappears and the quote is escaped.
    write("odd\x01\"name.wav", "RIFF");
    EXPECT_TRUE(serve("GET", "odd\x01\"name.wav"));
    EXPECT_EQ(response.headers["Content-Disposition"], "attachment; filename=\"odd\\\"name.wav\"");
}

TEST_F(StaticFileServerTest, RangesOfATenByteFile) {
    struct RangeCase {
        std::string range;
        std::int32_t status;
        std::string contentRange;
        std::string body;
    };
    const std::vector<RangeCase> cases = {
        {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
        {"bytes=5-", 206, "bytes 5-9/10", "56789"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=-50", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=8-50", 206, "bytes 8-9/10", "89"},
        {"bytes=-0", 416, "bytes */10", "416 Range Not Satisfiable"},
        {"bytes=10-12", 416, "bytes */10", "416 Range Not Satisfiable"},
        // Unreadable, so ignored: the whole file.
        {"bytes=5-3", 200, "", "0123456789"},
        {"abc", 200, "", "0123456789"},
        {"bytes=0-9x", 200, "", "0123456789"},
        {"items=0-3", 200, "", "0123456789"},
    };
    const std::map<std::int32_t, std::string> messages{
        {200, "OK"}, {206, "Partial Content"}, {416, "Range Not Satisfiable"}};
    for (const RangeCase& c : cases) {
        // Only a 416 counts as not served, so serve answers false and no validators are present.
        EXPECT_EQ(serve("GET", "hello.txt", c.range), c.status != 416) << c.range;
        EXPECT_EQ(response.statusCode, c.status) << c.range;
        EXPECT_EQ(response.statusMessage, messages.at(c.status)) << c.range;
        EXPECT_EQ(response.headers["Content-Range"], c.contentRange) << c.range;
        EXPECT_EQ(bodyText(response.body), c.body) << c.range;
        // Every case, the 416 answer included, keeps text/plain.
        EXPECT_EQ(response.headers["Content-Type"], "text/plain") << c.range;
    }
    serve("GET", "hello.txt", "bytes=0-3");
    EXPECT_EQ(response.headers, (Headers{{"Accept-Ranges", "bytes"},
                                         {"Cache-Control", "public, max-age=3600"},
                                         {"Content-Range", "bytes 0-3/10"},
                                         {"Content-Type", "text/plain"}}));

    // With ranges disabled the Range header is ignored, the whole file comes back 200, and
    // Accept-Ranges says none.
    config.enableRanges = false;
    EXPECT_TRUE(serve("GET", "hello.txt", "bytes=0-3"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(bodyText(response.body), "0123456789");
    EXPECT_EQ(response.headers["Accept-Ranges"], "none");
}

// A client resumes only the file it began: a range under If-Range is served only while its
// entity tag is this file's, and the ETag always names the bytes sent. The versions are of one
// size, and the file's Last-Modified second stays the same, as when it is written again within
// that second.
TEST_F(StaticFileServerTest, AResumedDownloadNeverJoinsTwoVersionsOfAFile) {
    // Both versions are 32 bytes, so size alone cannot tell them apart.
    const std::string first(32, 'a');
    const std::string second(32, 'b');
    const auto modifiedAt = [](const std::string& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0);
        return status.st_mtim;
    };
    const auto setModified = [](const std::string& path, const timespec& time) {
        const timespec times[2] = {time, time};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    struct Change {
        const char* name;
        std::function<void(const std::string& path)> apply;
    };
    const std::vector<Change> changes{
        {"unchanged", [](const std::string&) {}},
        {"rewritten in place in the same second",
         [&](const std::string& path) {
             const timespec before = modifiedAt(path);
             std::ofstream(path, std::ios::binary | std::ios::trunc) << second;
             // Another nanosecond of the same second, as a write within it would leave.
             timespec after = before;
             // Moves the time by one nanosecond within the same second, stepping up from 0 so
             // tv_nsec stays in its range.
             after.tv_nsec = before.tv_nsec == 0 ? 1 : before.tv_nsec - 1;
             setModified(path, after);
         }},
        {"replaced by rename with the same time",
         [&](const std::string& path) {
             const std::string replacement = path + ".new";
             std::ofstream(replacement, std::ios::binary) << second;
             // The replacement gets the old file's exact times before the rename, so size and
             // modification time are identical.
             setModified(replacement, modifiedAt(path));
             ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
         }},
    };
    enum class Validator { EntityTag, WeakEntityTag, Date };
    int index = 0;
    for (const Change& change : changes) {
        for (const Validator validator : {Validator::EntityTag, Validator::WeakEntityTag, Validator::Date}) {
            const std::string name = "take" + std::to_string(index++) + ".txt";
            SCOPED_TRACE(std::string(change.name) + ", " + name);
            write(name, first);
            ASSERT_TRUE(serve("GET", name));
            ASSERT_EQ(bodyText(response.body), first);
            const std::string tag = entityTag;
            const std::string date = lastModified;
            change.apply(root.file(name));
            // The strong tag exactly as served, the same tag marked weak, or the Last-Modified
            // date.
            const std::string ifRange =
                validator == Validator::EntityTag ? tag : validator == Validator::WeakEntityTag ? "W/" + tag : date;
            ASSERT_TRUE(serve("GET", name, "bytes=16-", ifRange));
            EXPECT_EQ(lastModified, date);  // the premise: one second for both versions
            const bool unchanged = std::string(change.name) == "unchanged";
            const std::string current = unchanged ? first : second;
            // Only an unchanged file under its strong tag resumes with 206. A weak tag or a date
            // never resumes, and a changed file restarts with 200 and its whole current version.
            if (unchanged && validator == Validator::EntityTag) {
                EXPECT_EQ(response.statusCode, 206);
                EXPECT_EQ(bodyText(response.body), current.substr(16));
            } else {
                EXPECT_EQ(response.statusCode, 200);
                EXPECT_EQ(bodyText(response.body), current);
            }
            // The tag names the bytes sent: the first version's only with its bytes.
            EXPECT_EQ(entityTag == tag, unchanged);
        }
    }
}

// If-Match, then (without it) If-Unmodified-Since, before anything is served (RFC 9110 13.2.2).
TEST_F(StaticFileServerTest, AFailingIfMatchOrIfUnmodifiedSinceIsRefused412) {
    // The first serve captures the file's own tag and date for the cases below.
    ASSERT_TRUE(serve("GET", "hello.txt"));
    const std::string tag = entityTag;
    const std::string date = lastModified;
    struct Case {
        const char* name;
        std::string method;
        Headers conditions;
        std::int32_t status;
    };
    // If-Match passes for the strong tag, in a list or as *, and fails for a weak tag; a failure
    // gives 412 even for HEAD or with a Range. An earlier If-Unmodified-Since date fails in all
    // three date forms, while the file's own date or later passes and an unreadable one is
    // ignored. A passing If-Match means If-Unmodified-Since is not checked.
    const std::vector<Case> cases{
        {"If-Match of the file", "GET", {{"If-Match", tag}}, 200},
        {"If-Match in a list", "GET", {{"If-Match", "\"other\", " + tag}}, 200},
        {"If-Match *", "GET", {{"If-Match", "*"}}, 200},
        {"If-Match of another", "GET", {{"If-Match", "\"other\""}}, 412},
        {"If-Match weak", "GET", {{"If-Match", "W/" + tag}}, 412},
        {"If-Match of another, HEAD", "HEAD", {{"If-Match", "\"other\""}}, 412},
        {"If-Match of another, with a Range", "GET", {{"If-Match", "\"other\""}, {"Range", "bytes=0-3"}}, 412},
        {"If-Unmodified-Since 2001", "GET", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 412},
        {"If-Unmodified-Since 2001 in RFC 850 form", "GET",
         {{"If-Unmodified-Since", "Monday, 01-Jan-01 00:00:00 GMT"}}, 412},
        {"If-Unmodified-Since 2001 in asctime form", "GET", {{"If-Unmodified-Since", "Mon Jan  1 00:00:00 2001"}}, 412},
        {"If-Unmodified-Since its date", "GET", {{"If-Unmodified-Since", date}}, 200},
        {"If-Unmodified-Since later", "GET", {{"If-Unmodified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, 200},
        {"If-Unmodified-Since not a date", "GET", {{"If-Unmodified-Since", "yesterday"}}, 200},
        {"If-Match decides before If-Unmodified-Since", "GET",
         {{"If-Match", tag}, {"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.method = c.method;
        request.headers = c.conditions;
        response = HttpResponse{};
        // serve sets only Range and If-Range, so these requests are built here with their
        // arbitrary condition headers.
        EXPECT_EQ(serveStaticFile(request, "hello.txt", config, response), c.status == 200);
        EXPECT_EQ(response.statusCode, c.status);
        if (c.status == 412) {
            EXPECT_EQ(response.statusMessage, "Precondition Failed");
            EXPECT_EQ(bodyText(response.body), "412 Precondition Failed");
        }
    }
}

TEST_F(StaticFileServerTest, HeadAndRangesReachPast4GiBOfASparseFile) {
    const std::uint64_t size = 5368709120;  // 5 GiB, more than 32 bits can count
    // Extends hello.txt to 5 GiB; its first ten bytes stay and the rest reads as zeros.
    std::filesystem::resize_file(root.file("hello.txt"), size);

    // HEAD ignores the Range and answers 200 with the full 64-bit length and no body, stored or
    // streamed.
    EXPECT_TRUE(serve("HEAD", "hello.txt", "bytes=0-3"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.headers, (Headers{{"Accept-Ranges", "bytes"},
                                         {"Cache-Control", "public, max-age=3600"},
                                         {"Content-Length", "5368709120"},
                                         {"Content-Type", "text/plain"}}));
    EXPECT_TRUE(response.body.empty());
    EXPECT_FALSE(response.isStreaming());

    // The last four bytes lie past the 4 GiB mark: 5368709120 - 4 = 5368709116, through
    // 5368709119.
    EXPECT_TRUE(serve("GET", "hello.txt", "bytes=-4"));
    EXPECT_EQ(response.headers["Content-Range"], "bytes 5368709116-5368709119/5368709120");
    EXPECT_EQ(bodyText(response.body), std::string(4, '\0'));
}

TEST_F(StaticFileServerTest, FilesAboveTheWholeFileLimitAreStreamedInChunks) {
    // Files over ten bytes are not sent whole, and each streamed chunk holds at most four bytes.
    config.maxFileSize = 10;
    config.chunkSize = 4;
    // Lengths 11, 23 and 24: just over the limit, full chunks plus a remainder, and an exact
    // multiple of four.
    const std::vector<std::string> contents = {"abcdefghijk", "abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvwx"};
    for (const std::string& content : contents) {
        write("big.wav", content);
        ASSERT_TRUE(serve("GET", "big.wav")) << content.size();
        ASSERT_TRUE(response.isStreaming());
        EXPECT_EQ(response.statusCode, 200);
        // A streamed file carries Transfer-Encoding chunked instead of Content-Length, and here no
        // Accept-Ranges.
        EXPECT_EQ(response.headers, (Headers{{"Cache-Control", "public, max-age=3600"},
                                             {"Content-Disposition", "attachment; filename=\"big.wav\""},
                                             {"Content-Type", "audio/wav"},
                                             {"Transfer-Encoding", "chunked"}}));
        EXPECT_EQ(response.serializeHead().find("Content-Length"), std::string::npos);
        const Drained drained = drain(response);
        EXPECT_EQ(drained.body, content);
        for (const std::size_t size : drained.chunkSizes) {
            EXPECT_LE(size, 4U);
        }
        // At least size / 4 calls, rounded down: 2, 5 and 6 for the three lengths.
        EXPECT_GE(drained.chunkSizes.size(), content.size() / 4);
    }

    // With chunkSize 0 nothing is streamed, so a file over the limit is refused with 413 and a
    // hint to use ranges, while Accept-Ranges bytes stays.
    config.chunkSize = 0;
    EXPECT_FALSE(serve("GET", "big.wav"));
    EXPECT_EQ(response.statusCode, 413);
    EXPECT_EQ(response.statusMessage, "Payload Too Large");
    EXPECT_EQ(bodyText(response.body),
              "413 Payload Too Large - File exceeds maximum size limit. Use Range requests to download in chunks.");
    EXPECT_EQ(response.headers, (Headers{{"Accept-Ranges", "bytes"}, {"Content-Type", "text/plain"}}));
}

TEST_F(StaticFileServerTest, RangesAboveTheWholeFileLimitAreStreamedOrRefusedNeverReadWhole) {
    // Limit 4 and chunks of 3: the seven-byte range 2-8 is over the limit and streams as 3, 3, 1.
    config.maxFileSize = 4;
    config.chunkSize = 3;
    ASSERT_TRUE(serve("GET", "hello.txt", "bytes=2-8"));
    ASSERT_TRUE(response.isStreaming());
    EXPECT_EQ(response.statusCode, 206);
    EXPECT_EQ(response.headers, (Headers{{"Accept-Ranges", "bytes"},
                                         {"Cache-Control", "public, max-age=3600"},
                                         {"Content-Range", "bytes 2-8/10"},
                                         {"Content-Type", "text/plain"},
                                         {"Transfer-Encoding", "chunked"}}));
    const Drained drained = drain(response);
    EXPECT_EQ(drained.body, "2345678");
    EXPECT_EQ(drained.chunkSizes, (std::vector<std::size_t>{3, 3, 1}));

    // Within the limit a range is still sent whole, above the file limit or not.
    ASSERT_TRUE(serve("GET", "hello.txt", "bytes=2-5"));
    EXPECT_FALSE(response.isStreaming());
    EXPECT_EQ(bodyText(response.body), "2345");

    // Without streaming, the seven-byte range is refused with 413 rather than read whole.
    config.chunkSize = 0;
    EXPECT_FALSE(serve("GET", "hello.txt", "bytes=2-8"));
    EXPECT_EQ(response.statusCode, 413);
    EXPECT_EQ(response.headers["Accept-Ranges"], "bytes");
}

TEST_F(StaticFileServerTest, DirectoriesIndexFilesAndPathsThatNameNoServableFile) {
    write("sub/index.html", "<html>");
    write("sub/empty.txt", "");
    write("other/readme.txt", "readme");
    struct PathCase {
        std::string indexFile;
        std::string path;
        std::int32_t status;
        std::string body;
    };
    // A directory is 403 unless indexFile names a file inside it. A directory lacking that file,
    // an empty file, a missing file, a name with .. inside it, an absolute path not under the
    // root, and an embedded NUL are all 404. Leading .. segments clamp at the root.
    const std::vector<PathCase> cases = {
        {"", "sub", 403, "403 Forbidden - Directory access not allowed"},
        {"", "/", 403, "403 Forbidden - Directory access not allowed"},
        {"index.html", "sub", 200, "<html>"},
        {"index.html", "sub/", 200, "<html>"},
        {"index.html", "other", 404, "404 Not Found"},
        {"", "sub/empty.txt", 404, "404 Not Found"},
        {"", "missing.txt", 404, "404 Not Found"},
        {"", "hello..txt", 404, "404 Not Found"},
        {"", "a..b", 404, "404 Not Found"},
        {"", "sub/../hello.txt", 200, "0123456789"},
        {"", "../../hello.txt", 200, "0123456789"},
        {"", "/etc/passwd", 404, "404 Not Found"},
        {"", std::string("hello.txt\0.wav", 14), 404, "404 Not Found"},
    };
    // Written after the cases are built but before they run, so hello..txt exists and its 404
    // comes from the name, not from a missing file.
    write("hello..txt", "dots");
    for (const PathCase& c : cases) {
        config.indexFile = c.indexFile;
        EXPECT_EQ(serve("GET", c.path), c.status == 200) << c.path;
        EXPECT_EQ(response.statusCode, c.status) << c.path;
        EXPECT_EQ(bodyText(response.body), c.body) << c.path;
        if (c.status != 200) {
            // Every refusal carries only a text/plain Content-Type.
            EXPECT_EQ(response.headers, (Headers{{"Content-Type", "text/plain"}})) << c.path;
        }
    }
    // HEAD meets the same refusals.
    config.indexFile = "";
    // HEAD on a directory gets the same 403 and counts as not served.
    EXPECT_FALSE(serve("HEAD", "sub"));
    EXPECT_EQ(response.statusCode, 403);
}

} // namespace
} // namespace tessaron::http
