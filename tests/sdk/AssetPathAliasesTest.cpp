/*
 * Tests AssetPathAliases, which maps a leading "@name" to a registered directory and back.
 * registerAlias stores a directory for each valid name, dropping one trailing slash. resolve swaps
 * the "@name" part for that directory and returns any other text unchanged. reverse turns a path
 * into "@name/rest" by the longest registered directory that is a plain text prefix of it. Invalid
 * names are ignored without an error, and after removeAlias or clear, lookups fall through to the
 * unchanged input.
 */
#include "tessaron/sdk/AssetPathAliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

// Only a registered name right after a leading "@" is replaced, and only when the text ends there
// or goes on with "/". The rest is appended as written, ".." included, so "@user/sub/../../x"
// resolves to a path above /data/user; the AssetsManager tests show where containment is enforced.
TEST(AssetPathAliases, ResolvesRegisteredNamesAndLeavesEverythingElse) {
    AssetPathAliases aliases;
    aliases.registerAlias("user", "/data/user");
    aliases.registerAlias("system", "/data/system/");  // one trailing "/" is dropped

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"@user/a.wav", "/data/user/a.wav"},
        {"@user", "/data/user"},
        {"@user/", "/data/user/"},
        {"@user/sub/../../x", "/data/user/sub/../../x"},  // no normalisation here
        {"@system/a.wav", "/data/system/a.wav"},
        {"@nobody/a.wav", "@nobody/a.wav"},
        {"user/a.wav", "user/a.wav"},
        {"@", "@"},
        {"@/a.wav", "@/a.wav"},
        {"", ""},
        {"/abs/@user/a.wav", "/abs/@user/a.wav"},
    };
    for (const auto& [path, resolved] : cases) {
        // Streaming the path names the failing case, since every case runs in the same test.
        EXPECT_EQ(aliases.resolve(path), resolved) << path;
    }
}

// Only one trailing slash goes, so "/b//" keeps one, and a trailing backslash is an ordinary
// character that stays.
TEST(AssetPathAliases, DropsExactlyOneTrailingSlash) {
    AssetPathAliases aliases;
    aliases.registerAlias("one", "/a/");
    aliases.registerAlias("two", "/b//");
    aliases.registerAlias("back", "/c\\");
    EXPECT_EQ(aliases.getAlias("one"), "/a");
    EXPECT_EQ(aliases.getAlias("two"), "/b/");
    EXPECT_EQ(aliases.getAlias("back"), "/c\\");
}

// Rejected names include empty ones and ones with a dot, slash, space or leading "@";
// registerAlias then stores nothing. Letters, digits, "_", "-" and a lone digit are accepted.
TEST(AssetPathAliases, IgnoresInvalidNamesSilently) {
    AssetPathAliases aliases;
    for (const char* name : {"", "a.b", "a/b", "a b", "caf\xC3\xA9", "@user"}) {
        aliases.registerAlias(name, "/somewhere");
        EXPECT_FALSE(aliases.hasAlias(name)) << name;
        EXPECT_FALSE(AssetPathAliases::isValidAliasName(name)) << name;
    }
    for (const char* name : {"user", "User_2", "out-put", "0"}) {
        EXPECT_TRUE(AssetPathAliases::isValidAliasName(name)) << name;
    }
}

// Registering an existing name replaces its directory. removeAlias reports whether an entry
// existed, so a second removal returns false.
TEST(AssetPathAliases, RegistersReplacesAndRemovesEntries) {
    AssetPathAliases aliases;
    aliases.registerAlias("user", "/first");
    aliases.registerAlias("user", "/second");
    EXPECT_EQ(aliases.getAlias("user"), "/second");
    EXPECT_EQ(aliases.getAlias("missing"), std::nullopt);
    EXPECT_TRUE(aliases.removeAlias("user"));
    EXPECT_FALSE(aliases.removeAlias("user"));
    aliases.registerAlias("a", "/a");
    aliases.registerAlias("b", "/b");
    aliases.clear();
    EXPECT_FALSE(aliases.hasAlias("a"));
    EXPECT_EQ(aliases.resolve("@a/x"), "@a/x");
}

// "/data/user" is a text prefix of "/data/user2/x" and wins as the longer match, giving
// "@user2/x". The tie on "/same" goes to "also", although it was registered second. The empty
// directory matches nothing, since "relative/x" comes back unchanged.
TEST(AssetPathAliases, ReverseChoosesTheLongestDirectoryPrefix) {
    AssetPathAliases aliases;
    aliases.registerAlias("data", "/data");
    aliases.registerAlias("user", "/data/user");
    aliases.registerAlias("same", "/same");
    aliases.registerAlias("also", "/same");  // equal length: the first name in order wins
    aliases.registerAlias("empty", "");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/user/a.wav", "@user/a.wav"},
        {"/data/other/a.wav", "@data/other/a.wav"},
        {"/data/user2/x", "@user2/x"},  // a plain text prefix: /data/user matches /data/user2
        {"/same/x", "@also/x"},
        {"/elsewhere/x", "/elsewhere/x"},
        {"relative/x", "relative/x"},
    };
    for (const auto& [path, reversed] : cases) {
        EXPECT_EQ(aliases.reverse(path), reversed) << path;
    }
}

} // namespace
} // namespace tessaron
