/*
 * Tests handleFileUpload, which checks a multipart/form-data POST against the FileServerConfig and
 * saves each file part under the upload directory. The body may already be read whole, or be
 * streamed through the request's onBodyChunk and onBodyComplete callbacks. A whole body is
 * answered in the response passed in; a streamed one is answered later through
 * request.sendResponse. The fixture builds requests from MultipartBodyBuilder, feeds streamed
 * bodies as the connection would, and records every answer sent. The tests cover refusals, renamed
 * clashes, per-file failure lists, the shared ByteBudget of pending uploads, and that failures
 * leave no partial file.
 */
#include "tessaron/net/http/FileUpload.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/net/http/StreamingMultipartParser.h"

#include "support/MultipartBodyBuilder.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

using test::MultipartBodyBuilder;
using Files = std::map<std::string, std::string>;

std::string uploadText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Status, message and body in one string, the form every expected answer below is written in.
std::string answerOf(const HttpResponse& response) {
    return std::to_string(response.statusCode) + " " + response.statusMessage + ": " + uploadText(response.body);
}

class FileUploadTest : public ::testing::Test {
protected:
    // Each test starts with uploads on and the temporary directory as upload root, plus a user
    // directory holding a.wav with "old", so clashes with an existing name can be tested.
    FileUploadTest() {
        config.enableUploads = true;
        config.uploadDirectory = root.path();
        FileSystem::createDirectory(root.file("user"));
        FileSystem::writeFile(root.file("user/a.wav"), reinterpret_cast<const uint8_t*>("old"), 3);
    }

    // A request as the connection hands it over: the body read whole unless streamed.
    HttpRequest requestFor(const MultipartBodyBuilder& body, bool streamed) {
        HttpRequest request;
        request.method = "POST";
        request.headers["Content-Type"] = body.contentType();
        // contentLength is the full body size even when streamed, since the size checks run before
        // any byte arrives.
        request.contentLength = body.text().size();
        if (!streamed) {
            request.body = body.bytes();
        }
        // Answers sent through the connection are kept in sent for streamedAnswer to read.
        request.sendResponse = [this](const HttpResponse& response) { sent.push_back(response); };
        return request;
    }

    // Delivers a streamed body in pieces the way the connection does, also when it stops.
    void deliver(const HttpRequest& request, const std::string& body, std::size_t pieceSize,
                 std::optional<std::size_t> connectionLostAt = std::nullopt) {
        // Only an accepted streamed upload installs these callbacks; without them nothing can be
        // delivered.
        ASSERT_TRUE(request.onBodyChunk);
        ASSERT_TRUE(request.onBodyComplete);
        for (std::size_t offset = 0; offset < body.size(); offset += pieceSize) {
            // At the first piece that starts at or past connectionLostAt, the body ends as failed
            // with a network error, so only the pieces before it arrive; pieces of 1000 with a
            // loss at 3000 deliver three.
            if (connectionLostAt && offset >= *connectionLostAt) {
                request.onBodyComplete(false, "Network error: Connection reset by peer");
                return;
            }
            const std::size_t size = std::min(pieceSize, body.size() - offset);
            const bool isLast = offset + size >= body.size();
            // A false return stops the delivery and reports the upload as aborted, as the
            // connection would.
            if (!request.onBodyChunk(std::vector<std::uint8_t>(body.begin() + offset, body.begin() + offset + size),
                                     isLast)) {
                request.onBodyComplete(false, "Upload aborted by handler");
                return;
            }
            // Success is reported only after the last piece was taken.
            if (isLast) {
                request.onBodyComplete(true, "");
            }
        }
    }

    // The one answer the upload sent through the connection.
    std::string streamedAnswer() {
        // Exactly one answer must have been sent; an empty list gives a text that matches no
        // expectation.
        EXPECT_EQ(sent.size(), 1U);
        return sent.empty() ? "(nothing sent)" : answerOf(sent.front());
    }

    test::TemporaryDirectory root;
    FileServerConfig config;
    std::vector<HttpResponse> sent;
};

TEST_F(FileUploadTest, RequestsThatCannotBeUploadsAreRefusedBeforeAnythingIsWritten) {
    MultipartBodyBuilder body("XyZ");
    body.addFile("f", "b.wav", "b");
    struct RefusalCase {
        std::string name;
        std::string method;
        std::string contentType;
        std::uint64_t contentLength;
        std::string target;
        bool enabled;
        std::string expected;
    };
    const std::string multipart = body.contentType();
    // Uploads off gets 403 even for GET, so that check comes before the method, and the method
    // must be exactly "POST" or 405 follows. A target holding ".." or naming a file instead of a
    // directory is refused.
    const std::vector<RefusalCase> cases = {
        {"uploads off", "POST", multipart, 10, "user", false, "403 Forbidden: File uploads are not enabled"},
        {"uploads off, GET", "GET", multipart, 0, "user", false, "403 Forbidden: File uploads are not enabled"},
        {"PUT", "PUT", multipart, 10, "user", true, "405 Method Not Allowed: 405 Method Not Allowed"},
        {"lower-case post", "post", multipart, 10, "user", true, "405 Method Not Allowed: 405 Method Not Allowed"},
        {"JSON", "POST", "application/json", 10, "user", true,
         "400 Bad Request: Content-Type must be multipart/form-data"},
        {"no Content-Type", "POST", "", 10, "user", true, "400 Bad Request: Content-Type must be multipart/form-data"},
        {"too large", "POST", multipart, std::uint64_t{config.maxUploadSize} + 1, "user", true,
         "413 Payload Too Large: Upload size exceeds maximum allowed"},
        {"dots in a name", "POST", multipart, 10, "us..er", true, "400 Bad Request: Invalid upload path"},
        {"no such directory", "POST", multipart, 10, "missing", true,
         "500 Internal Server Error: Upload directory does not exist"},
        {"a file as directory", "POST", multipart, 10, "user/a.wav", true,
         "500 Internal Server Error: Upload directory does not exist"},
        {"no boundary", "POST", "multipart/form-data", 10, "user", true,
         "400 Bad Request: Missing boundary in Content-Type"},
        {"over the pending uploads' total", "POST", multipart, 1001, "user", true,
         "413 Payload Too Large: Upload size exceeds the server's storage limit"},
    };
    // One budget of 1000 bytes for every row: only the last row's content length of 1001 exceeds
    // it, and the others' length of 10 stays under it.
    config.pendingUploads = std::make_shared<ByteBudget>(1000);
    for (const RefusalCase& c : cases) {
        HttpRequest request = requestFor(body, false);
        request.method = c.method;
        // The headers are cleared so the row without Content-Type has none at all; the others set
        // it under a lower-case name.
        request.headers.clear();
        if (!c.contentType.empty()) {
            request.headers["content-type"] = c.contentType;
        }
        request.contentLength = c.contentLength;
        config.enableUploads = c.enabled;
        HttpResponse response;
        // A refusal returns false and fills in the response.
        EXPECT_FALSE(handleFileUpload(request, c.target, config, response)) << c.name;
        EXPECT_EQ(answerOf(response), c.expected) << c.name;
        // Only the 405 answers carry a Content-Type header.
        EXPECT_EQ(response.headers.count("Content-Type"), c.method == "PUT" || c.method == "post" ? 1U : 0U)
            << c.name;
        // No refused request gets a body callback, so nothing can be streamed to disk.
        EXPECT_FALSE(request.onBodyChunk) << c.name;
    }
    // The user directory still holds only a.wav with "old".
    EXPECT_EQ(test::filesIn(root.file("user")), (Files{{"a.wav", "old"}}));
}

TEST_F(FileUploadTest, ABodyReadWholeIsSavedAtOnceAndFailuresAreListedPerFile) {
    MultipartBodyBuilder body("XyZ");
    // Both files are named a.wav and a.wav already exists, so with unique names they become
    // a_1.wav and a_2.wav; the text field saves nothing.
    body.addFile("f", "a.wav", "1").addFile("f", "a.wav", "2").addField("title", "t");
    HttpResponse response;
    // A quoted boundary; the target re-rooted inside the upload directory.
    HttpRequest request = requestFor(body, false);
    request.headers["Content-Type"] = "multipart/form-data; boundary=\"XyZ\"";
    // A leading "/.." and the slashes around the target do not lead out of the upload directory:
    // the files land in user.
    EXPECT_TRUE(handleFileUpload(request, "/../user/", config, response));
    // Success returns true with 201 Created and an empty body.
    EXPECT_EQ(answerOf(response), "201 Created: ");
    EXPECT_EQ(test::filesIn(root.file("user")), (Files{{"a.wav", "old"}, {"a_1.wav", "1"}, {"a_2.wav", "2"}}));

    // Without unique names an existing name fails its file while the rest are still saved; the
    // answer is 400 with one line per file, and the old a.wav is left as it was.
    config.uniqueFilenames = false;
    MultipartBodyBuilder clash("XyZ");
    clash.addFile("f", "a.wav", "new").addFile("f", "c.wav", "c");
    response = HttpResponse{};
    EXPECT_FALSE(handleFileUpload(requestFor(clash, false), "user", config, response));
    EXPECT_EQ(answerOf(response), "400 Bad Request: a.wav: File already exists\nc.wav: saved as c.wav\n");
    EXPECT_EQ(test::filesIn(root.file("user")).at("a.wav"), "old");

    response = HttpResponse{};
    EXPECT_FALSE(handleFileUpload(requestFor(MultipartBodyBuilder("XyZ").addField("title", "t"), false), "user",
                                  config, response));
    EXPECT_EQ(answerOf(response), "400 Bad Request: No file in upload");
    // Whole-body answers go into response, never through sendResponse.
    EXPECT_TRUE(sent.empty());
}

TEST_F(FileUploadTest, AStreamedBodyIsSavedPieceByPieceAndAnsweredThroughTheConnection) {
    MultipartBodyBuilder body("XyZ");
    // The raw part between the two files has an empty filename, and as the result shows it saves
    // no file.
    body.addFile("f", "a.wav", std::string(1000, 'x'))
        .addRaw("--XyZ\r\nContent-Disposition: form-data; name=\"none\"; filename=\"\"\r\n\r\n\r\n")
        .addFile("f", "b.wav", "b");
    const HttpRequest request = requestFor(body, true);
    HttpResponse response;
    response.headers["Untouched"] = "yes";
    // Accepting a streamed upload returns true but leaves the response as it was, still 200 OK
    // with only its own header, and sends nothing yet.
    ASSERT_TRUE(handleFileUpload(request, "user", config, response));
    EXPECT_EQ(answerOf(response), "200 OK: ");
    EXPECT_EQ(response.headers.size(), 1U);
    EXPECT_TRUE(sent.empty());

    deliver(request, body.text(), 7);
    EXPECT_EQ(streamedAnswer(), "201 Created: ");
    // The sent answer is a response of its own, not the one passed in, so it carries none of that
    // response's headers.
    EXPECT_TRUE(sent.front().headers.empty());
    // a.wav exists, so the first part is saved as a_1.wav.
    EXPECT_EQ(test::filesIn(root.file("user")),
              (Files{{"a.wav", "old"}, {"a_1.wav", std::string(1000, 'x')}, {"b.wav", "b"}}));
}

TEST_F(FileUploadTest, AStreamedUploadThatFailsAnswersByTheCauseAndKeepsNoPartialFile) {
    // The header value alone has maxPartHeaderBlockSize bytes, so the block is over the limit.
    const std::string headerBlock = "Content-Disposition: form-data; name=\"f\"; filename=\"h.wav\"\r\nX: " +
                                    std::string(maxPartHeaderBlockSize, 'p');
    struct FailureCase {
        std::string name;
        MultipartBodyBuilder body;
        bool uniqueFilenames;
        std::uint32_t maxUploadSize;
        std::optional<std::size_t> connectionLostAt;
        std::string expected;
    };
    // Each row puts b.wav first, so a file saved before the failure must stay and the failing part
    // must leave nothing.
    const std::vector<FailureCase> cases = {
        {"a part over the size limit", MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile(
                                           "f", "c.wav", std::string(5000, 'c')),
         true, 4000, std::nullopt, "500 Internal Server Error: Upload failed: File exceeds maximum upload size"},
        {"a lost connection", MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile(
                                  "f", "c.wav", std::string(5000, 'c')),
         true, 100000, 3000, "500 Internal Server Error: Upload failed: Network error: Connection reset by peer"},
        {"a name taken in the middle", MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile(
                                           "f", "a.wav", "new").addFile("f", "d.wav", std::string(5000, 'd')),
         false, 100000, std::nullopt, "400 Bad Request: File already exists: a.wav"},
        {"a name taken at the end", MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addFile("f", "a.wav", "new"),
         false, 100000, std::nullopt, "400 Bad Request: File already exists: a.wav"},
        {"a header block too long", MultipartBodyBuilder("XyZ").addFile("f", "b.wav", "b").addRaw(
                                        "--XyZ\r\n" + headerBlock + "\r\n\r\nh\r\n"),
         true, 100000, std::nullopt, "400 Bad Request: Part header block exceeds 16384 bytes"},
        {"no file part", MultipartBodyBuilder("XyZ").addField("title", "t").addRaw(
                             "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"\"\r\n\r\nx\r\n"),
         true, 100000, std::nullopt, "400 Bad Request: No file in upload"},
    };
    for (const FailureCase& c : cases) {
        // A fresh directory per row holds a.wav with "old", and the empty target names the upload
        // directory itself.
        test::TemporaryDirectory target;
        FileSystem::writeFile(target.file("a.wav"), reinterpret_cast<const uint8_t*>("old"), 3);
        config.uploadDirectory = target.path();
        config.uniqueFilenames = c.uniqueFilenames;
        config.maxUploadSize = c.maxUploadSize;
        const std::string body = c.body.text();
        sent.clear();
        HttpRequest request = requestFor(c.body, true);
        // The content length is capped at maxUploadSize, so the up-front size check passes and the
        // 5000-byte part of the first row hits the limit while streaming.
        request.contentLength = std::min<std::uint64_t>(body.size(), c.maxUploadSize);
        HttpResponse response;
        ASSERT_TRUE(handleFileUpload(request, "", config, response)) << c.name;
        deliver(request, body, 1000, c.connectionLostAt);

        EXPECT_EQ(streamedAnswer(), c.expected) << c.name;
        // Only whole files remain, and nothing half written, even before the request is gone.
        Files expected = {{"a.wav", "old"}};
        // Every row but "no file part" saves b.wav before it fails.
        if (c.name != "no file part") {
            expected["b.wav"] = "b";
        }
        EXPECT_EQ(test::filesIn(target.path()), expected) << c.name;
        // The listing from FileSystem::listDirectory with true must count no more entries than the
        // finished files.
        EXPECT_EQ(FileSystem::listDirectory(target.path(), true).size(), expected.size()) << c.name;
    }
}

// The files of unfinished uploads count together against the server's total: a write past it
// fails its upload with 507 and removes its file, and what is moved into place or removed no
// longer counts.
TEST_F(FileUploadTest, UploadsShareThePendingTotalAndOnePastItIsRefusedWithoutItsFile) {
    // A 6000-byte budget: each upload of about 4000 bytes fits alone, but not both together.
    config.pendingUploads = std::make_shared<ByteBudget>(6000);
    MultipartBodyBuilder first("XyZ");
    first.addFile("f", "first.wav", std::string(4000, '1'));
    const std::string firstText = first.text();
    const HttpRequest held = requestFor(first, true);
    HttpResponse response;
    ASSERT_TRUE(handleFileUpload(held, "user", config, response));
    // Its file part is written up to about 3000 bytes and waits for the rest.
    ASSERT_TRUE(held.onBodyChunk(std::vector<std::uint8_t>(firstText.begin(), firstText.begin() + 3000), false));
    // Bytes written for a pending upload count against the budget.
    EXPECT_GT(config.pendingUploads->inUse(), 2000U);

    MultipartBodyBuilder second("XyZ");
    second.addFile("f", "second.wav", std::string(4000, '2'));
    const HttpRequest refused = requestFor(second, true);
    // The second upload is accepted up front because its length fits the total; it fails with 507
    // only once its writes push the pending bytes past 6000.
    ASSERT_TRUE(handleFileUpload(refused, "user", config, response));
    deliver(refused, second.text(), 1000);
    EXPECT_EQ(streamedAnswer(), "507 Insufficient Storage: Pending uploads exceed the server's storage limit");
    // Read whole, the same: its file part is listed with the reason.
    response = HttpResponse{};
    EXPECT_FALSE(handleFileUpload(requestFor(second, false), "user", config, response));
    EXPECT_EQ(answerOf(response), "507 Insufficient Storage: second.wav: Pending uploads exceed the server's storage limit\n");
    // The second upload's file is gone; only a.wav and the pending first.wav remain.
    EXPECT_EQ(FileSystem::listDirectory(root.file("user"), true).size(), 2U) << "a.wav and the pending first.wav";

    sent.clear();
    ASSERT_TRUE(held.onBodyChunk(std::vector<std::uint8_t>(firstText.begin() + 3000, firstText.end()), true));
    held.onBodyComplete(true, "");
    EXPECT_EQ(streamedAnswer(), "201 Created: ");
    // Once the first file is moved into place, its bytes no longer count.
    EXPECT_EQ(config.pendingUploads->inUse(), 0U);
    response = HttpResponse{};
    // With the budget free, the same whole body now succeeds, and its bytes are released
    // afterwards too.
    EXPECT_TRUE(handleFileUpload(requestFor(second, false), "user", config, response)) << answerOf(response);
    EXPECT_EQ(config.pendingUploads->inUse(), 0U);
    EXPECT_EQ(test::filesIn(root.file("user")),
              (Files{{"a.wav", "old"}, {"first.wav", std::string(4000, '1')}, {"second.wav", std::string(4000, '2')}}));
}

TEST_F(FileUploadTest, TheStreamedAnswerReleasesTheConnectionItWasSentThrough) {
    MultipartBodyBuilder body("XyZ");
    body.addFile("f", "b.wav", "b");
    HttpRequest request = requestFor(body, true);
    // The connection's sender holds the connection, which holds the request and its callbacks.
    auto connection = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = connection;
    request.sendResponse = [this, connection](const HttpResponse& response) { sent.push_back(response); };
    connection.reset();
    HttpResponse response;
    // handleFileUpload keeps its own copy of sendResponse, so clearing the request's copy leaves
    // the int alive.
    ASSERT_TRUE(handleFileUpload(request, "user", config, response));
    request.sendResponse = nullptr;
    EXPECT_FALSE(watched.expired());

    deliver(request, body.text(), 4);
    EXPECT_EQ(streamedAnswer(), "201 Created: ");
    // Once it has sent its answer, the upload drops its sender, which frees the int.
    EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace tessaron::http
