/*
 * Checks that encodeChunk writes the size in lower-case hexadecimal without leading zeros, then CR
 * LF, the data and CR LF, and that encodeFinalChunk writes the empty last chunk.
 */
#include "tessaron/net/http/ChunkedEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron::http {
namespace {

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ChunkedEncoding, TheSizeIsLowerCaseHexadecimalWithoutLeadingZeros) {
    struct Case {
        std::size_t size;
        std::string sizeLine;
    };
    // 255 gives "ff" and 4096 gives "1000", testing letter case and zeros inside the number.
    for (const Case& c : {Case{2, "2\r\n"}, Case{255, "ff\r\n"}, Case{4096, "1000\r\n"}}) {
        const std::string chunk = text(encodeChunk(std::vector<std::uint8_t>(c.size, 'x')));
        EXPECT_EQ(chunk, c.sizeLine + std::string(c.size, 'x') + "\r\n");
    }
    EXPECT_EQ(text(encodeFinalChunk()), "0\r\n\r\n");
}

} // namespace
} // namespace tessaron::http
