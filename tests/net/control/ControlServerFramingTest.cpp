// How the control server frames what an HTTP client sends (RFC 9112): chunked uploads, the head
// fields that decide where a request ends or whom it is for, and resumed downloads (If-Range).
#include "tessaron/net/control/TessaronWebSocketServer.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/MultipartBodyBuilder.h"
#include "support/RawTcpClient.h"
#include "support/RunCommand.h"
#include "support/ServerTestSupport.h"

#include "tessaron/core/FileSystem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

const auto* const controlServerFramingTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Joins the shared temporary directory with "/user/", the folder that requests to /assets/user/...
// reach, so x.txt written here is what the GET cases fetch and uploads land beside it.
std::string userFile(const std::string& name) {
    return test::InitializedSdkEnvironment::temporaryDirectory() + "/user/" + name;
}

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    // Reads the file as raw bytes until end of stream; a missing file yields an empty string,
    // which makes the later equality checks fail instead of throwing.
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The body in chunks of at most chunkSize, each with an extension, and a trailer.
std::string chunked(const std::string& body, std::size_t chunkSize) {
    std::string coded;
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::string piece = body.substr(at, chunkSize);
        char size[32];
        // Each chunk line is its size in hex, then an extension naming its offset. For example,
        // the piece at offset 6 of size 3 gives "3;piece=6\r\n". The last piece may be shorter
        // than chunkSize.
        std::snprintf(size, sizeof size, "%zX;piece=%zu\r\n", piece.size(), at);
        coded += size + piece + "\r\n";
    }
    // The zero-size chunk ends the body, and one trailer field follows before the final blank
    // line, so the server must skip both extensions and a trailer.
    return coded + "0\r\nX-Checksum: none\r\n\r\n";
}

class ControlServerFramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ten known bytes, so a GET of x.txt answers 200 and the range test can expect the first
        // four bytes, "0123".
        FileSystem::writeFile(userFile("x.txt"), reinterpret_cast<const std::uint8_t*>("0123456789"), 10);
        ControlServerOptions options;
        // One MiB (1 << 20), so the 300000-byte chunked upload fits and the 2 MiB one must be
        // refused with 413.
        options.maxUploadSize = 1 << 20;
        server = std::make_unique<TessaronWebSocketServer>(0, std::unordered_set<std::string>{}, options);
        server->start();
        // The server was built with port 0, and the port it actually listens on is read back here
        // for every URL and raw client.
        port = std::to_string(server->getPort());
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // The status code and the response as curl saw them ("-w" appended).
    test::CommandResult curl(std::vector<std::string> arguments) const {
        // Silent except for errors, capped at 30 seconds, and "-w" appends a newline and the
        // status code after any body, so standardOutput is the body, "\n", then the code.
        arguments.insert(arguments.begin(), {"curl", "-sS", "--max-time", "30", "-w", "\n%{http_code}"});
        return test::runCommand(arguments);
    }
    static std::string statusOf(const test::CommandResult& result) {
        // Takes what follows the last newline, that is, the code that "-w" appended. For example,
        // "0123\n206" gives "206".
        return result.standardOutput.substr(result.standardOutput.rfind('\n') + 1);
    }

    std::unique_ptr<TessaronWebSocketServer> server;
    std::string port;
};

TEST_F(ControlServerFramingTest, HeadsThatCouldBeReadTwoWaysAreRefusedAndHonestOnesServed) {
    test::MultipartBodyBuilder upload("XyZ");
    // A 3000-byte file part, so a successful chunked upload leaves raw-chunked.txt holding exactly
    // 3000 'r' bytes.
    upload.addFile("file", "raw-chunked.txt", std::string(3000, 'r'));
    const std::string multipart = "Content-Type: " + upload.contentType() + "\r\n";
    const std::string get = "GET /assets/user/x.txt HTTP/1.1\r\n";
    const std::string post = "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\n" + multipart;
    // The whole upload in one chunk whose size a word follows: no size line (RFC 9112 7.1).
    char junkSize[32];
    // The size is the whole multipart text in hex, followed by " junk" instead of a ';' extension,
    // so the size line cannot be read as valid.
    std::snprintf(junkSize, sizeof junkSize, "%zX junk\r\n", upload.text().size());
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    };
    // Each request pairs with the status line it must draw. The cases cover duplicate or malformed
    // Host fields, lengths the server must not guess at, codings, chunk sizes, line endings, and
    // the request line.
    const std::vector<Case> cases{
        {"two Host lines", get + "Host: 127.0.0.1\r\nHost: evil.example\r\n\r\n", "400 Bad Request"},
        {"no Host in HTTP/1.1", get + "\r\n", "400 Bad Request"},
        {"no Host in HTTP/1.0", "GET /assets/user/x.txt HTTP/1.0\r\n\r\n", "200 OK"},
        {"a NUL in Host", get + "Host: 127.0.0.1" + std::string(1, '\0') + "evil.example\r\n\r\n", "400 Bad Request"},
        {"white space before a colon", get + "Host : evil.example\r\n\r\n", "400 Bad Request"},
        {"an empty port", get + "Host: localhost:\r\n\r\n", "200 OK"},
        {"another host", get + "Host: evil.example\r\n\r\n", "421 Misdirected Request"},
        {"a negative length", post + "Content-Length: -1\r\n\r\n", "400 Bad Request"},
        {"a length with a sign", post + "Content-Length: +5\r\n\r\nhello", "400 Bad Request"},
        {"a length with letters", post + "Content-Length: 5x\r\n\r\nhello", "400 Bad Request"},
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 7\r\n\r\nhello", "400 Bad Request"},
        {"a length beside chunks", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"a coding not understood", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "501 Not Implemented"},
        {"chunked not last", post + "Transfer-Encoding: chunked, gzip\r\n\r\n", "400 Bad Request"},
        {"a malformed chunk size", post + "Transfer-Encoding: chunked\r\n\r\n5x\r\nhello\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"a chunk size that would wrap", post + "Transfer-Encoding: chunked\r\n\r\n10000000000000005\r\nhello\r\n",
         "400 Bad Request"},
        {"a body in 1,000 chunks with extensions and a trailer",
         post + "Transfer-Encoding: chunked\r\n\r\n" + chunked(upload.text(), 3), "201 Created"},
        {"a head of lines ended by LF alone", "GET /assets/user/x.txt HTTP/1.1\nHost: 127.0.0.1\n\n",
         "400 Bad Request"},
        {"a blank line of LF alone", get + "Host: 127.0.0.1\r\n\nX: y\r\n\r\n", "400 Bad Request"},
        {"empty lines before the request line", "\r\n\r\n" + get + "Host: 127.0.0.1\r\n\r\n", "200 OK"},
        {"an empty list element after chunked",
         post + "Transfer-Encoding: chunked,\r\n\r\n" + chunked(upload.text(), 1000), "201 Created"},
        {"an empty list element before chunked",
         post + "Transfer-Encoding: , chunked\r\n\r\n" + chunked(upload.text(), 1000), "201 Created"},
        {"a fourth word in the request line", "GET /assets/user/x.txt HTTP/1.1 extra\r\nHost: 127.0.0.1\r\n\r\n",
         "400 Bad Request"},
        {"a NUL in the target", "GET /assets/user/x.txt" + std::string(1, '\0') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "400 Bad Request"},
        {"DEL in the target", "GET /assets/user/x\x7f.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "400 Bad Request"},
        {"HTTP/2.0", "GET /assets/user/x.txt HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", "505 HTTP Version Not Supported"},
        {"a word after a chunk size", post + "Transfer-Encoding: chunked\r\n\r\n" + junkSize + upload.text() + "\r\n0\r\n\r\n",
         "400 Bad Request"},
    };
    // Each case opens its own connection, so a refused request cannot leave state that decides the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawTcpClient client(server->getPort());
        ASSERT_TRUE(client.send(c.request));
        const std::string response = client.readToEnd();
        EXPECT_EQ(test::statusLine(response), "HTTP/1.1 " + c.status);
        // Keeps the head up to and including the last field's CRLF, so "\r\nDate: " matches
        // whichever line Date is on. If no blank line came, npos + 2 wraps to 1 and the head is
        // one byte, so the Date check fails.
        const std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nDate: "), std::string::npos);
        // Among these cases, only the 421 of "another host" enters this branch; 400 is excluded,
        // and 501 and 505 are not 4xx.
        if (c.status[0] == '4' && c.status != "400 Bad Request") {
            // A refusal of whom it is for says that the connection ends, and the server ends it.
            EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
        }
    }
    // The stored file holds the multipart part's bytes exactly, so chunk sizes, extensions and the
    // trailer were stripped, not written into it.
    EXPECT_EQ(readFile(userFile("raw-chunked.txt")), std::string(3000, 'r'));
}

TEST_F(ControlServerFramingTest, CurlUploadsInChunksWithinTheUploadLimit) {
    const std::string source = test::InitializedSdkEnvironment::temporaryDirectory() + "/chunked-upload.bin";
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // A 300000-byte pattern that includes NUL bytes and does not repeat over a short period,
        // so a dropped, doubled or shifted chunk shows up in the comparison.
        content[i] = static_cast<char>(i * 7 + i / 977);
    }
    std::ofstream(source, std::ios::binary) << content;
    // Curl "-F" builds the multipart body, and the forced Transfer-Encoding header makes it send
    // that body in chunks with no Content-Length.
    const std::vector<std::string> chunkedUpload{"-H", "Transfer-Encoding: chunked", "-F", "file=@" + source,
                                                 url("/assets/user")};
    EXPECT_EQ(statusOf(curl(chunkedUpload)), "201");
    EXPECT_TRUE(readFile(userFile("chunked-upload.bin")) == content);

    // Past the server's upload limit (1 MiB here), though no length was announced.
    std::ofstream(source, std::ios::binary) << std::string(2 << 20, 'z');
    // The source was truncated and rewritten as 2 MiB of 'z', twice the limit. The server has to
    // count decoded chunk bytes to refuse it.
    EXPECT_EQ(statusOf(curl(chunkedUpload)), "413");
}

TEST_F(ControlServerFramingTest, ADownloadResumesOnlyTheSameFile) {
    // "-I" sends HEAD, so only the head comes back, and the head must carry a strong ETag and a
    // Last-Modified.
    const test::CommandResult head = curl({"-I", url("/assets/user/x.txt")});
    const std::size_t tagAt = head.standardOutput.find("ETag: \"");
    ASSERT_NE(tagAt, std::string::npos) << head.standardOutput;
    // Skips the six characters of "ETag: " but keeps the quotes. For example, "ETag: \"abc\"\r"
    // gives the tag "\"abc\"".
    const std::string tag = head.standardOutput.substr(tagAt + 6, head.standardOutput.find('\r', tagAt) - tagAt - 6);
    EXPECT_NE(head.standardOutput.find("Last-Modified: "), std::string::npos);
    struct Case {
        std::string ifRange;
        std::string answer;
    };
    // Only the exact strong tag resumes, giving bytes 0-3 and 206. A different tag, or the same
    // tag marked weak, falls back to the whole file and 200.
    const std::vector<Case> cases{
        {tag, "0123\n206"},
        {"\"another\"", "0123456789\n200"},
        {"W/" + tag, "0123456789\n200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ifRange);
        EXPECT_EQ(curl({"-r", "0-3", "-H", "If-Range: " + c.ifRange, url("/assets/user/x.txt")}).standardOutput,
                  c.answer);
    }
}

} // namespace
} // namespace tessaron
