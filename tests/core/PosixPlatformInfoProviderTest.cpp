/*
 * Tests how PosixPlatformInfoProvider picks its temporary directory. It makes
 * "<TMPDIR>/tessaron-<euid>" with mode 0700, or reuses it if it is already there. It falls back to
 * /tmp when TMPDIR is unset, empty or not a directory. It refuses a link, a file or a directory
 * owned by another user at that name, makes a fresh "-XXXXXX" directory and logs a warning
 * instead. It answers empty and logs an error when nothing can be made. TemporaryEnvironment swaps
 * TMPDIR for each case, and the helpers inspect the result with lstat.
 */
#include "tessaron/core/PosixPlatformInfoProvider.h"

#include "support/CapturingLogDestination.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::TemporaryDirectory;

const std::string privateName = "tessaron-" + std::to_string(::geteuid());

// Sets (or unsets) TMPDIR for one test and restores it.
class TemporaryEnvironment {
public:
    explicit TemporaryEnvironment(const std::optional<std::string>& value) {
        // The old value is saved before the new one is applied. An empty but set TMPDIR is saved
        // as "" and restored as set; an unset one is restored as unset.
        if (const char* current = std::getenv("TMPDIR")) {
            previous = current;
        }
        apply(value);
    }
    ~TemporaryEnvironment() { apply(previous); }

private:
    static void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv("TMPDIR", value->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    std::optional<std::string> previous;
};

// A directory (not a link) of this user with exactly mode 0700.
void expectPrivateDirectory(const std::string& path) {
    // lstat rather than stat, so a symbolic link is reported as a link and fails S_ISDIR instead
    // of being followed.
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << path;
    // Masking with 07777 also brings in the setuid, setgid and sticky bits, so any of them set
    // fails the check.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
}

// The fresh fallback: "<directory>/tessaron-<uid>-XXXXXX".
void expectFreshDirectoryInside(const std::string& answer, const std::string& directory) {
    const std::string prefix = directory + "/" + privateName + "-";
    // rfind(prefix, 0) == 0 is a starts-with test.
    ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    // Exactly six characters after the prefix, the length of mkdtemp's XXXXXX template.
    EXPECT_EQ(answer.size(), prefix.size() + 6) << answer;
    expectPrivateDirectory(answer);
}

TEST(PosixPlatformInfoProvider, MakesAPrivateDirectoryInsideTmpdir) {
    TemporaryDirectory directory;
    TemporaryEnvironment environment(directory.path() + "/");  // a trailing "/" adds no empty component

    PosixPlatformInfoProvider provider;
    EXPECT_EQ(std::string(provider.getTemporaryDirectoryPath()), directory.file(privateName));
    expectPrivateDirectory(provider.getTemporaryDirectoryPath());

    PosixPlatformInfoProvider again;  // an existing private directory is reused
    EXPECT_EQ(std::string(again.getTemporaryDirectoryPath()), directory.file(privateName));
}

TEST(PosixPlatformInfoProvider, FallsBackToTmpWhenTmpdirNamesNoDirectory) {
    TemporaryDirectory directory;
    std::ofstream(directory.file("plain-file")) << "x";
    // Four cases: unset, empty, a regular file and a path that does not exist.
    const std::optional<std::string> settings[] = {std::nullopt, std::string(), directory.file("plain-file"),
                                                    directory.file("missing")};
    for (const std::optional<std::string>& setting : settings) {
        TemporaryEnvironment environment(setting);
        PosixPlatformInfoProvider provider;
        const std::string answer = provider.getTemporaryDirectoryPath();
        // /tmp is shared: should its private directory be unusable, a fresh one stands in.
        EXPECT_EQ(answer.rfind("/tmp/" + privateName, 0), 0u) << setting.value_or("(unset)") << ": " << answer;
        expectPrivateDirectory(answer);
    }
}

TEST(PosixPlatformInfoProvider, RefusesAnExistingDirectoryItDoesNotControl) {
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*plant)(const std::string& privatePath, const std::string& elsewhere);
        bool needsRoot;
    };
    const Case cases[] = {
        {"a symbolic link to a directory",
         [](const std::string& privatePath, const std::string& elsewhere) {
             std::filesystem::create_directory(elsewhere);
             std::filesystem::create_directory_symlink(elsewhere, privatePath);
         },
         false},
        {"a regular file", [](const std::string& privatePath, const std::string&) { std::ofstream(privatePath) << "x"; },
         false},
        {"a directory of another user",
         [](const std::string& privatePath, const std::string&) {
             std::filesystem::create_directory(privatePath);
             ASSERT_EQ(::chown(privatePath.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root can hand a directory to another user
        }
        TemporaryDirectory directory;
        TemporaryEnvironment environment(directory.path());
        // The obstacle is placed at the private name before the provider is created.
        c.plant(directory.file(privateName), directory.file("elsewhere"));

        CapturingLogDestination capture(LogLevel::Warning);
        PosixPlatformInfoProvider provider;
        expectFreshDirectoryInside(provider.getTemporaryDirectoryPath(), directory.path());
        EXPECT_TRUE(capture.contains("[PosixPlatformInfoProvider] Refusing temporary directory")) << c.what;
        // The warning names the refused path.
        EXPECT_TRUE(capture.contains(directory.file(privateName))) << c.what;
    }
}

TEST(PosixPlatformInfoProvider, AnswersEmptyAndLogsWhenNoDirectoryCanBeMade) {
    // A base so deep that no name fits below it (PATH_MAX is 4096 with the terminator).
    TemporaryDirectory directory;
    std::string deep = directory.path();
    // Adds 201-character pieces, a slash plus 200 letters, while a whole piece still fits under
    // 4090. Each component stays within the usual 255-byte name limit, so create_directories can
    // make them all.
    while (deep.size() + 201 < 4090) {
        deep += "/" + std::string(200, 'd');
    }
    // Pads with one last component to exactly 4090 characters. For uid 1000, appending
    // "/tessaron-1000" (14 characters) would give 4104, past the 4095 characters a path may hold.
    deep += "/" + std::string(4090 - deep.size() - 1, 'e');
    ASSERT_EQ(deep.size(), 4090u);
    std::filesystem::create_directories(deep);
    TemporaryEnvironment environment(deep);

    CapturingLogDestination capture(LogLevel::Error);
    PosixPlatformInfoProvider provider;
    // The failure answer is an empty C string, not null.
    EXPECT_STREQ(provider.getTemporaryDirectoryPath(), "");
    EXPECT_TRUE(capture.contains("[PosixPlatformInfoProvider] Error getting temporary directory path"));
}

TEST(PosixPlatformInfoProvider, GetInstanceAnswersOneInstance) {
    EXPECT_EQ(PosixPlatformInfoProvider::getInstance(), PosixPlatformInfoProvider::getInstance());
    EXPECT_NE(PosixPlatformInfoProvider::getInstance(), nullptr);
}

} // namespace
} // namespace tessaron
