#include "tessaron/core/LogSafeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

TEST(LogSafeText, EscapesWhatWouldEndReorderOrHideALineAndKeepsOtherText) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"abc\n[info] [TessaronServer] forged line", "abc\\n[info] [TessaronServer] forged line"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"back\\n slash", "back\\\\n slash"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        // U+0085 (next line), U+2028 (line separator), U+202E (right-to-left override)
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xAE" "d", "a\\u0085b\\u2028c\\u202ed"},
        // a stray continuation byte, an overlong "/", a surrogate, a sequence cut short
        {"\x80 \xC0\xAF \xED\xA0\x80 \xE2\x82", "\\x80 \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logSafe(c.text), c.logged);
    }
}

TEST(LogSafeText, CutsLongTextAtACharacterBoundaryAndNamesItsLength) {
    const std::string exact(maxLoggedTextBytes, 'u');
    EXPECT_EQ(logSafe(exact), exact);
    EXPECT_EQ(logSafe(std::string(1 << 20, 'u')), exact + "... (1048576 bytes)");
    // A euro sign (3 bytes) that the limit would split is left out whole.
    const std::string straddling = std::string(maxLoggedTextBytes - 1, 'u') + "\xE2\x82\xAC" + "tail";
    EXPECT_EQ(logSafe(straddling), std::string(maxLoggedTextBytes - 1, 'u') + "... (1030 bytes)");
    // Escapes lengthen what is kept, never how much of the text is read.
    EXPECT_EQ(logSafe(std::string(2000, '\n')).size(), 2 * maxLoggedTextBytes + std::string("... (2000 bytes)").size());
}

} // namespace
} // namespace tessaron
