/*
 * Tests PlatformInfo's provider registration, which lasts for the whole process. Before any
 * provider is registered, the temporary path is empty. The first provider registered wins, and
 * later ones, null included, are ignored. It also checks that writeDebugOutput writes one
 * "[Tessaron] "-prefixed line to standard error at any level, by pointing file descriptor 2 at a
 * file for the duration.
 */
#include "tessaron/core/PlatformInfo.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace tessaron {
namespace {

// Answers a fixed path and holds only the pointer, so the test gives it string literals.
class FixedProvider : public PlatformInfoProvider {
public:
    explicit FixedProvider(const char* path) : path(path) {}
    const char* getTemporaryDirectoryPath() const override { return path; }

private:
    const char* path;
};

// The registration lasts for the process, so the whole sequence is one case.
TEST(PlatformInfo, KeepsTheFirstRegisteredProvider) {
    EXPECT_STREQ(PlatformInfo::getTemporaryDirectoryPath(), "");

    // Static, so the registered objects outlive the test, since the registration lasts for the
    // process.
    static FixedProvider first("/first/tmp");
    static FixedProvider second("/second/tmp");
    PlatformInfo::setProvider(&first);
    EXPECT_STREQ(PlatformInfo::getTemporaryDirectoryPath(), "/first/tmp");
    PlatformInfo::setProvider(&second);
    EXPECT_STREQ(PlatformInfo::getTemporaryDirectoryPath(), "/first/tmp");
    PlatformInfo::setProvider(nullptr);
    EXPECT_STREQ(PlatformInfo::getTemporaryDirectoryPath(), "/first/tmp");
}

TEST(PlatformInfo, DebugOutputIsOnePrefixedLineOnStandardError) {
    test::TemporaryDirectory directory;
    const std::string capturePath = directory.file("stderr.txt");
    const int capture = ::open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    // Flushes pending stderr output so it goes to the real stream, not into the capture file.
    std::fflush(stderr);
    // Keeps a duplicate of the original descriptor so stderr can be restored afterwards.
    const int savedError = ::dup(STDERR_FILENO);
    ASSERT_GE(savedError, 0);
    ::dup2(capture, STDERR_FILENO);

    writeDebugOutput(LogLevel::Error, "first message");
    // Even LogLevel::None is written, with the same prefix.
    writeDebugOutput(LogLevel::None, "second");

    ::dup2(savedError, STDERR_FILENO);
    ::close(savedError);
    ::close(capture);

    std::ifstream captured(capturePath);
    std::stringstream content;
    content << captured.rdbuf();
    EXPECT_EQ(content.str(), "[Tessaron] first message\n[Tessaron] second\n");
}

} // namespace
} // namespace tessaron
