/*
 * Tests ChunkedBodyDecoder, which takes a chunked body in pieces of any size and appends the chunk
 * data to an output vector. Each call reports how many input bytes it took, and the decoder tells
 * whether the body has ended or failed. The helper decode feeds a body piece by piece and gathers
 * those results. The tests cover well-formed bodies, malformed ones, the line and trailer limits,
 * and a check that many tiny chunks cost about as much as one large chunk.
 */
#include "tessaron/net/http/ChunkedBodyDecoder.h"

#include "support/CostRatio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// What one decode run gives back: the data written out, the two end states, and the sum of the
// counts decode returned.
struct Decoded {
    std::string data;
    bool done = false;
    bool failed = false;
    // Input bytes taken.
    std::size_t taken = 0;
};

// Fed in pieces of the given size, as reads bring them.
Decoded decode(const std::string& body, std::size_t pieceSize) {
    ChunkedBodyDecoder decoder;
    std::vector<std::uint8_t> out;
    Decoded decoded;
    // The loop stops once the decoder is done or has failed, so bytes after the body are fed only
    // in the piece that holds its end, and taken shows how much of that piece the decoder claimed.
    for (std::size_t at = 0; at < body.size() && !decoder.isDone() && !decoder.hasFailed(); at += pieceSize) {
        const std::size_t size = std::min(pieceSize, body.size() - at);
        decoded.taken += decoder.decode(reinterpret_cast<const std::uint8_t*>(body.data()) + at, size, out);
    }
    decoded.data.assign(out.begin(), out.end());
    decoded.done = decoder.isDone();
    decoded.failed = decoder.hasFailed();
    return decoded;
}

TEST(ChunkedBodyDecoder, DecodesChunksWithExtensionsAndTrailersFedInAnyPieces) {
    struct Case {
        const char* name;
        std::string body;
        std::string data;
    };
    const std::vector<Case> cases{
        {"one chunk", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"sizes in either case, leading zeros", "00A\r\n0123456789\r\n1\r\n!\r\n0\r\n\r\n", "0123456789!"},
        {"extensions skipped", "5;name=value;x=\"q;\"\r\nhello\r\n0;last\r\n\r\n", "hello"},
        {"white space before an extension", "5 ;a\r\nhello\r\n0\r\n\r\n", "hello"},
        {"white space after the size", "5 \t\r\nhello\r\n0\r\n\r\n", "hello"},
        {"trailers skipped", "5\r\nhello\r\n0\r\nChecksum: abc\r\nX: y\r\n\r\n", "hello"},
        {"data holding CR LF", "4\r\n\r\n\r\n\r\n0\r\n\r\n", "\r\n\r\n"},
        {"no data", "0\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        // Pieces of one byte and of three split every line and CR LF at each place; the whole body
        // in one piece checks a single call.
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{3}, c.body.size()}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            // The text of a next request follows the body, so a decoder that reads past the final
            // CR LF would count it in taken or fail on it.
            const Decoded decoded = decode(c.body + "GET /next", pieceSize);
            EXPECT_TRUE(decoded.done);
            EXPECT_FALSE(decoded.failed);
            EXPECT_EQ(decoded.data, c.data);
            // What follows the body is left.
            EXPECT_EQ(decoded.taken, c.body.size());
        }
    }
}

TEST(ChunkedBodyDecoder, RefusesMalformedBodiesAndSizesThatWouldWrap) {
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not hexadecimal", "5x\r\nhello\r\n0\r\n\r\n"},
        {"a sign", "+5\r\nhello\r\n0\r\n\r\n"},
        {"no size", "\r\nhello\r\n0\r\n\r\n"},
        {"a negative size", "-1\r\nhello\r\n0\r\n\r\n"},
        {"bare line feed", "5\nhello\r\n0\r\n\r\n"},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n"},
        {"a size past 63 bits", "8000000000000000\r\nx"},
        {"a size of 2^64 + 5 (wraps to 5)", "10000000000000005\r\nhello\r\n0\r\n\r\n"},
        {"a NUL in an extension", "5;a" + std::string(1, '\0') + "b\r\nhello\r\n0\r\n\r\n"},
        {"a size line that never ends", "5;" + std::string(5000, 'a')},
        {"leading zeros without end", std::string(5000, '0')},
        {"trailers without end", "0\r\n" + std::string(20000, 'a')},
        {"a trailer line ended by LF alone", "0\r\nX: y\n\r\n"},
        {"a word after the size", "5 junk\r\nhello\r\n0\r\n\r\n"},
        {"a word after the size and a tab", "5\tjunk;a\r\nhello\r\n0\r\n\r\n"},
        {"a second size", "5 6\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // Pieces of seven bytes; each body must end failed and not done, whether it breaks the
        // rules early or runs on without end, as the long lines do.
        const Decoded decoded = decode(body, 7);
        EXPECT_TRUE(decoded.failed);
        EXPECT_FALSE(decoded.done);
    }
    // A size that fits is taken at its word: the data it announces is awaited.
    const Decoded large = decode("7fffffffffffffff\r\nabc", 64);
    EXPECT_FALSE(large.failed);
    EXPECT_EQ(large.data, "abc");
}

// The limits are the header's numbers: a size line of maxLineLength bytes before its CR LF (the
// first or a later one), trailer lines of maxTrailerLength bytes with their CR LFs; one more fails.
TEST(ChunkedBodyDecoder, LimitsAreTheDocumentedNumbers) {
    // "5;" and length - 2 letters of extension make a size line of exactly length bytes before its
    // CR LF.
    const auto sizeLine = [](std::size_t length) { return "5;" + std::string(length - 2, 'e'); };
    // Each line is "X: ", line - 5 letters and CR LF, so it takes line bytes and the lines sum to
    // length; 16384 gives sixteen lines of 1000 and one of 384.
    const auto trailers = [](std::size_t length) {
        // Lines "X: aaa...\r\n" of 1000 bytes and a shorter last one, adding up to length.
        std::string lines;
        while (lines.size() < length) {
            const std::size_t line = std::min<std::size_t>(1000, length - lines.size());
            lines += "X: " + std::string(line - 5, 'a') + "\r\n";
        }
        return lines;
    };
    const std::size_t line = ChunkedBodyDecoder::maxLineLength;
    const std::size_t trailer = ChunkedBodyDecoder::maxTrailerLength;
    // The cases below build their lengths from these constants, so the asserts tie them to 4096
    // and 16384 bytes.
    ASSERT_EQ(line, 4096U);
    ASSERT_EQ(trailer, 16384U);
    struct Case {
        std::string name;
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"first size line at the limit", sizeLine(line) + "\r\nhello\r\n0\r\n\r\n", true},
        {"first size line past the limit", sizeLine(line + 1) + "\r\nhello\r\n0\r\n\r\n", false},
        {"later size line at the limit", "1\r\nx\r\n" + sizeLine(line) + "\r\nhello\r\n0\r\n\r\n", true},
        {"later size line past the limit", "1\r\nx\r\n" + sizeLine(line + 1) + "\r\nhello\r\n0\r\n\r\n", false},
        {"last size line at the limit", "0;" + std::string(line - 2, 'e') + "\r\n\r\n", true},
        {"trailers at the limit", "0\r\n" + trailers(trailer) + "\r\n", true},
        {"trailers past the limit", "0\r\n" + trailers(trailer + 1) + "\r\n", false},
    };
    for (const Case& c : cases) {
        // One byte at a time, pieces of 4096 that end mid-line, and the whole body at once must
        // all give the same verdict.
        for (const std::size_t pieceSize : {std::size_t{1}, std::size_t{4096}, c.body.size()}) {
            SCOPED_TRACE(c.name + ", pieces of " + std::to_string(pieceSize));
            const Decoded decoded = decode(c.body, pieceSize);
            EXPECT_EQ(decoded.done, c.accepted);
            EXPECT_EQ(decoded.failed, !c.accepted);
        }
    }
}

TEST(ChunkedBodyDecoder, ABodyOfTinyChunksCostsNoMoreThanOneChunkOfItsLength) {
    std::string tiny;
    // Each "1;e\r\nx\r\n" is an eight-byte chunk carrying one data byte, repeated until the body
    // passes 4 MiB.
    while (tiny.size() < (4 << 20)) {
        tiny += "1;e\r\nx\r\n";
    }
    tiny += "0\r\n\r\n";
    // One chunk of tiny.size() - 16 data bytes, with its size line and closing chunk, comes to
    // about tiny.size() bytes, so both runs read nearly the same input.
    const std::size_t length = tiny.size() - 16;
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", length);
    const std::string one = size + std::string(length, 'x') + "\r\n0\r\n\r\n";
    const auto run = [](const std::string& body) {
        ChunkedBodyDecoder decoder;
        std::vector<std::uint8_t> out;
        // Both bodies are fed in 64 KiB pieces, and each run must end with the decoder done.
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            decoder.decode(reinterpret_cast<const std::uint8_t*>(body.data()) + at,
                           std::min<std::size_t>(65536, body.size() - at), out);
        }
        EXPECT_TRUE(decoder.isDone());
    };
    // The ratio test::costRatio gives for the tiny-chunk run against the one-chunk run is printed
    // and must stay under test::costRatioLimit.
    const double ratio = test::costRatio([&] { run(tiny); }, [&] { run(one); });
    std::printf("tiny chunks / one chunk: %.1f\n", ratio);
    EXPECT_LT(ratio, test::costRatioLimit);
}

} // namespace
} // namespace tessaron::http
