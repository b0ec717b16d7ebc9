/*
 * Checks the codec name mapping in both directions. Each of the four codecs converts to and from
 * its lowercase name and keeps a fixed integer value. Unknown names and values throw
 * std::invalid_argument with the offending text in the message, and the case-ignoring lookup
 * lowercases the text before matching.
 */
#include "tessaron/media/Codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace tessaron {
namespace {

// Returns the message of the std::invalid_argument the call throws, or a marker text when the call
// returns normally; any other exception type escapes and fails the test.
std::string invalidArgumentOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(Codec, NamesMapBothWaysExactly) {
    const struct {
        const char* text;
        Codec codec;
        int value;
    } rows[] = {{"wav", Codec::Wav, 0}, {"ogg", Codec::Ogg, 1}, {"mp3", Codec::Mp3, 2}, {"apple", Codec::Apple, 3}};
    for (const auto& row : rows) {
        EXPECT_EQ(codecFromString(row.text), row.codec) << row.text;
        EXPECT_EQ(codecToString(row.codec), row.text);
        EXPECT_EQ(static_cast<int>(row.codec), row.value) << row.text;
    }
}

TEST(Codec, UnknownTextsAndValuesThrowWithTheirText) {
    EXPECT_EQ(invalidArgumentOf([] { codecFromString("WAV"); }), "Invalid codec string: WAV");
    EXPECT_EQ(invalidArgumentOf([] { codecFromString(""); }), "Invalid codec string: ");
    EXPECT_EQ(invalidArgumentOf([] { codecToString(static_cast<Codec>(7)); }), "Invalid codec format: 7");
}

TEST(Codec, IgnoringCaseLowersTheTextFirst) {
    EXPECT_EQ(codecFromStringIgnoringCase("WAV"), Codec::Wav);
    EXPECT_EQ(codecFromStringIgnoringCase("Mp3"), Codec::Mp3);
    EXPECT_EQ(invalidArgumentOf([] { codecFromStringIgnoringCase("Flac"); }), "Invalid codec string: flac");
}

} // namespace
} // namespace tessaron
