/*
 * Exercises the helpers that keep a requested path inside a served directory. normalizePath works
 * on text alone: it collapses slashes and dot segments and clamps .. at the root. resolveSafePath
 * re-roots a request under an absolute base and answers an empty string for pieces it refuses.
 * resolveConfinedPath also follows symbolic links before applying .., and answers only where the
 * system would actually open. The cases run in temporary directories, and one test changes the
 * working directory and restores it.
 */
#include "tessaron/net/http/SafePath.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::http {
namespace {

TEST(SafePath, NormalizePathDropsDotPiecesAndNeverClimbsAboveTheStart) {
    // Backslashes are ordinary characters here, so a\..\b is one component, and .. counts only as
    // a whole component, as a..b shows.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "/"},
        {"/", "/"},
        {"a/b", "/a/b"},
        {"//a///b/", "/a/b"},
        {"./a/./b/.", "/a/b"},
        {"a/../b", "/b"},
        {"../../x", "/x"},
        {"a/b/../../../../c", "/c"},
        {"a\\..\\b", "/a\\..\\b"},
        {"a..b/c", "/a..b/c"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(normalizePath(path), expected) << path;
    }
}

TEST(SafePath, RequestsAreReRootedInsideTheBaseOrRefused) {
    test::TemporaryDirectory directory;
    const std::string base = directory.path();
    // Unlike normalizePath, a component that merely contains .., a ... component, a backslash or
    // an embedded NUL makes the answer empty instead of passing through.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.wav", base + "/a.wav"},
        {"/a.wav", base + "/a.wav"},
        {"sub/a.wav", base + "/sub/a.wav"},
        {"../x", base + "/x"},
        // A route parameter "..%2F..%2Fetc%2Fpasswd" arrives decoded.
        {"../../etc/passwd", base + "/etc/passwd"},
        {"/etc/passwd", base + "/etc/passwd"},
        {"a/../b", base + "/b"},
        {"", base + "/"},
        {"a..b", ""},
        {"x/...", ""},
        {"a\\..\\b", ""},
        {std::string("a.wav\0.txt", 10), ""},
    };
    // Each request is resolved against the base with and without a trailing slash, and both must
    // give the same answer.
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(resolveSafePath(request, base), expected) << request;
        EXPECT_EQ(resolveSafePath(request, base + "/"), expected) << request << " under a base ending in /";
    }
}

TEST(SafePath, TheBaseIsMadeAbsoluteAndComparedAtAComponentBoundary) {
    test::TemporaryDirectory directory;
    // The working directory is process-wide, so it is restored right after the two calls that
    // depend on it, before the expectations run.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory.path());
    // A relative base is made absolute from the current directory and normalized, so
    // assets/../user becomes the temporary directory's user; an empty base means the current
    // directory itself.
    const std::string relative = resolveSafePath("a.wav", "assets/../user");
    const std::string fromCurrent = resolveSafePath("a.wav", "");
    std::filesystem::current_path(previous);

    EXPECT_EQ(relative, directory.path() + "/user/a.wav");
    EXPECT_EQ(fromCurrent, directory.path() + "/a.wav");
    EXPECT_EQ(resolveSafePath("/tmp/x", "/"), "/tmp/x");
    // A sibling whose name starts like the base is not inside it.
    EXPECT_EQ(resolveSafePath("a", "/srv/user"), "/srv/user/a");
    EXPECT_EQ(resolveSafePath("../user2/a", "/srv/user"), "/srv/user/user2/a");
}

// Links under which ".." folded as text and ".." after the links were followed name different
// places: the answer is where the system would open, and only when that lies inside.
TEST(SafePath, AConfinedPathFollowsLinksBeforeClimbingAndAnswersWhatItChecked) {
    namespace fs = std::filesystem;
    test::TemporaryDirectory root;
    const std::string base = root.file("base");
    fs::create_directories(base + "/a/b");
    fs::create_directories(root.file("outside/x/y"));
    // up points to a/b, so up/.. is base/a when the link is followed but the base itself when
    // folded as text; the expected answers follow the link.
    fs::create_directory_symlink("a/b", base + "/up");
    fs::create_directory_symlink(root.file("outside"), base + "/escape");
    fs::create_directory_symlink(root.file("outside/x/y"), base + "/out");
    fs::create_directory_symlink(base + "/a", base + "/in");
    // Two links naming each other form a loop, and a path through them gives an empty answer.
    fs::create_symlink("loop2", base + "/loop1");
    fs::create_symlink("loop1", base + "/loop2");
    // alias links to the base itself; running every case through it shows the answers are given in
    // terms of the base's real path.
    fs::create_directory_symlink(base, root.file("alias"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"up/../escape/s.txt", base + "/a/escape/s.txt"},
        {"up/../../escape/s.txt", ""},
        {"out/../../top.txt", ""},
        {"up/../inner.txt", base + "/a/inner.txt"},
        {"in/b/../c.txt", base + "/a/c.txt"},
        {"escape", ""},
        {"escape/../base/a.txt", base + "/a.txt"},
        {"../../a.txt", base + "/a.txt"},
        {"up/../../../..", base},
        {"loop1/x", ""},
        {"a..b", ""},
        {std::string("a\0b", 3), ""},
    };
    for (const auto& [request, expected] : cases) {
        EXPECT_EQ(resolveConfinedPath(request, base), expected) << request;
        EXPECT_EQ(resolveConfinedPath(request, root.file("alias")), expected) << request << " from a base's link";
    }
}

TEST(SafePath, AResolvedPathMayBeAsLongAsThePlatformAllows) {
    const std::string base = "/srv";
    // Base, one slash and the name come to exactly maxResolvedPathLength; one more character makes
    // the result empty.
    const std::string longest(maxResolvedPathLength - base.size() - 1, 'a');
    EXPECT_EQ(resolveSafePath(longest, base), base + "/" + longest);
    EXPECT_EQ(resolveSafePath(longest + "a", base), "");
}

} // namespace
} // namespace tessaron::http
