/*
 * Checks that urlDecode turns '+' into a space and %XX escapes of either hex case into any byte,
 * 0x00 and 0xff included, while a '%' without two hex digits stays as it is.
 */
#include "tessaron/net/http/UrlDecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// In "%%41", the first '%' is followed by "%4", which is not two hex digits, so it stays, and the
// "%41" after it decodes to "A".
TEST(UrlDecode, DecodesEscapesAndPlusAndKeepsWhatItCannotDecode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a+b%2Fc%zz", "a b/c%zz"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%41", "A"},
        {"%4a%4A", "JJ"},
        {"songs/a%20b.wav", "songs/a b.wav"},
        {"%00x", std::string("\0x", 2)},
        {"%ff", "\xff"},
        {"%%41", "%A"},
        {"%4G", "%4G"},
        {"", ""},
    };
    for (const auto& [encoded, decoded] : cases) {
        EXPECT_EQ(urlDecode(encoded), decoded) << encoded;
    }
}

} // namespace
} // namespace tessaron::http
