/*
 * Tests FileInputStream, which reads ranges of bytes from a file at given offsets and refuses any
 * range that runs past the file's size. Its constructor throws unless the path names a regular
 * file.
 */
#include "tessaron/core/FileInputStream.h"
#include "tessaron/core/FileSystem.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <sys/stat.h>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

TEST(FileInputStream, ReadsExactlyTheBytesAskedForAtAnyOffset) {
    TemporaryDirectory directory;
    const std::string path = directory.file("digits");
    ASSERT_TRUE(FileSystem::writeFile(path, reinterpret_cast<const std::uint8_t*>("0123456789"), 10));

    const FileInputStream file(path);
    EXPECT_EQ(file.getSize(), 10u);
    std::uint8_t bytes[4] = {};
    ASSERT_TRUE(file.readAt(6, bytes, 4));
    EXPECT_EQ(std::string(bytes, bytes + 4), "6789");
    // Reading zero bytes at offset 10, the end of the file, succeeds; 7 + 4 = 11 runs past the
    // size of 10.
    EXPECT_TRUE(file.readAt(10, bytes, 0));
    EXPECT_FALSE(file.readAt(7, bytes, 4)) << "runs past the end";
    // An offset far beyond the 10-byte size is refused even for a single byte.
    EXPECT_FALSE(file.readAt(~0ull - 1, bytes, 1));
}

TEST(FileInputStream, OpensOnlyRegularFilesAndNeverWaitsOnAFifo) {
    TemporaryDirectory directory;
    const std::string fifo = directory.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a directory, a missing path and a character device each throw the same message; the
    // FIFO must throw without blocking for a writer.
    for (const std::string& path : {fifo, directory.path(), directory.file("missing"), std::string("/dev/null")}) {
        try {
            FileInputStream file(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Could not open input stream for path: " + path);
        }
    }
}

} // namespace
} // namespace tessaron
