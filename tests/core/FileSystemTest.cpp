/*
 * Tests FileSystem's static helpers and FileOutputStream on files inside a TemporaryDirectory. The
 * FileSystem helpers read, write, list, delete and rename files, give sizes, pull apart path text
 * and look up MIME types. Small helpers turn text into bytes and back through FileSystem itself,
 * and WorkingDirectory switches the working directory for relative-path tests. The tests pin down
 * return values on missing paths, links, FIFOs, devices and directories, where the helpers answer
 * false, 0 or empty rather than throw. The tests also cover the saturation of large file sizes and
 * how FileOutputStream reports a failed flush or close.
 */
#include "tessaron/core/FileOutputStream.h"
#include "tessaron/core/FileSystem.h"

#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {
namespace {

using test::TemporaryDirectory;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string contentOf(const std::string& path) {
    const std::vector<uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::string& path, const std::string& text) {
    const std::vector<uint8_t> bytes = bytesOf(text);
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on unless
    // it checks for fatal failures.
    ASSERT_TRUE(FileSystem::writeFile(path, bytes.data(), bytes.size())) << path;
}

// Takes the vector by value and sorts that copy, so listings can be compared without relying on
// the order of listDirectory.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Changes the working directory for one test and restores it.
class WorkingDirectory {
public:
    // previous is captured in the initializer before current_path changes, so the destructor
    // restores the directory that was current on entry.
    explicit WorkingDirectory(const std::string& path) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous); }

private:
    std::filesystem::path previous;
};

TEST(FileSystem, WrittenFileReadsBackAndIsDeletedOnce) {
    TemporaryDirectory directory;
    const std::string path = directory.file("clip.bin");
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x0A, 0x0D, 0x1A, 0x42};  // binary mode keeps every byte

    ASSERT_TRUE(FileSystem::writeFile(path, bytes.data(), bytes.size()));
    EXPECT_TRUE(FileSystem::exists(path));
    EXPECT_FALSE(FileSystem::isDirectory(path));
    EXPECT_TRUE(FileSystem::isFileReadable(path));
    EXPECT_EQ(FileSystem::getFileSize(path), bytes.size());
    EXPECT_EQ(FileSystem::readFile(path), bytes);

    uint8_t* buffer = nullptr;
    // readFileToBuffer points buffer at memory the caller must release with std::free, as done
    // below.
    ASSERT_EQ(FileSystem::readFileToBuffer(path, buffer), bytes.size());
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer));
    std::free(buffer);

    EXPECT_TRUE(FileSystem::deleteFile(path));  // right after the readability test: nothing kept open
    EXPECT_FALSE(FileSystem::exists(path));
    // Once the file is gone, a second delete answers false, and the size and the read give 0 and
    // empty rather than an error.
    EXPECT_FALSE(FileSystem::deleteFile(path));
    EXPECT_EQ(FileSystem::getFileSize(path), 0u);
    EXPECT_TRUE(FileSystem::readFile(path).empty());
}

TEST(FileSystem, WritingTruncatesAnExistingFileAndAnEmptyFileReadsEmpty) {
    TemporaryDirectory directory;
    const std::string path = directory.file("notes.txt");
    writeText(path, "a longer first content");
    writeText(path, "short");
    EXPECT_EQ(contentOf(path), "short");

    // A null pointer with length 0 is an accepted empty write and truncates the file to nothing.
    ASSERT_TRUE(FileSystem::writeFile(path, nullptr, 0));
    EXPECT_TRUE(FileSystem::isFileReadable(path));
    EXPECT_TRUE(FileSystem::readFile(path).empty());
}

TEST(FileSystem, WriteFileIntoAMissingDirectoryFails) {
    TemporaryDirectory directory;
    const uint8_t byte = 1;
    // writeFile does not create the missing parent directory, so the write fails.
    EXPECT_FALSE(FileSystem::writeFile(directory.file("missing/a.bin"), &byte, 1));
}

// The file is moved in under the name: a link there is replaced, not written through, and a
// pipe (like a device) is no file to replace.
TEST(FileSystem, WriteFileReplacesALinkAndLeavesAPipeAlone) {
    TemporaryDirectory directory;
    writeText(directory.file("linked.txt"), "kept");
    std::filesystem::create_symlink(directory.file("linked.txt"), directory.file("link.txt"));
    // writeText through the link path leaves a regular file at link.txt holding "new", while
    // linked.txt keeps "kept".
    writeText(directory.file("link.txt"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(directory.file("link.txt")));
    EXPECT_EQ(contentOf(directory.file("link.txt")), "new");
    EXPECT_EQ(contentOf(directory.file("linked.txt")), "kept");

    ASSERT_EQ(::mkfifo(directory.file("pipe").c_str(), 0600), 0);
    const std::vector<uint8_t> bytes = bytesOf("x");
    // The write to the FIFO is refused and the FIFO stays; the listing below shows exactly the
    // three names, with no file left over from the refused write.
    EXPECT_FALSE(FileSystem::writeFile(directory.file("pipe"), bytes.data(), bytes.size()));
    EXPECT_TRUE(std::filesystem::is_fifo(directory.file("pipe")));
    EXPECT_EQ(sorted(FileSystem::listDirectory(directory.path(), true)),
              (std::vector<std::string>{"link.txt", "linked.txt", "pipe"}));
}

TEST(FileSystem, CreateDirectoryMakesEveryMissingParentOnce) {
    TemporaryDirectory directory;
    const std::string nested = directory.file("a/b/c");
    EXPECT_TRUE(FileSystem::createDirectory(nested));
    EXPECT_TRUE(FileSystem::isDirectory(directory.file("a")));
    EXPECT_TRUE(FileSystem::isDirectory(nested));
    // A second call returns false because there was nothing to create; a plain file in the way
    // throws filesystem_error instead of returning false.
    EXPECT_FALSE(FileSystem::createDirectory(nested));

    writeText(directory.file("plain"), "x");
    EXPECT_THROW(FileSystem::createDirectory(directory.file("plain")), std::filesystem::filesystem_error);
    EXPECT_THROW(FileSystem::createDirectory(directory.file("plain/sub")), std::filesystem::filesystem_error);
}

TEST(FileSystem, ListDirectoryNamesEntriesOneLevelDeep) {
    TemporaryDirectory directory;
    writeText(directory.file("a.wav"), "a");
    writeText(directory.file("b.txt"), "b");
    ASSERT_TRUE(FileSystem::createDirectory(directory.file("sub/deeper")));
    writeText(directory.file("sub/inside.wav"), "c");

    // The flag decides whether subdirectories are listed; nothing below the first level, such as
    // sub/inside.wav, ever appears.
    EXPECT_EQ(sorted(FileSystem::listDirectory(directory.path(), false)), (std::vector<std::string>{"a.wav", "b.txt"}));
    EXPECT_EQ(sorted(FileSystem::listDirectory(directory.path(), true)),
              (std::vector<std::string>{"a.wav", "b.txt", "sub"}));
    EXPECT_TRUE(FileSystem::listDirectory(directory.file("sub/deeper"), true).empty());
}

TEST(FileSystem, ListDirectoryRefusesWhatIsNotADirectory) {
    TemporaryDirectory directory;
    writeText(directory.file("a.wav"), "a");
    for (const std::string& path : {directory.file("a.wav"), directory.file("missing")}) {
        try {
            FileSystem::listDirectory(path, true);
            ADD_FAILURE() << "expected a refusal for " << path;
        } catch (const std::runtime_error& error) {
            // A regular file and a missing path get the same message, which ends with the path as
            // given.
            EXPECT_EQ(std::string(error.what()), "Path is not a directory: " + path);
        }
    }
}

TEST(FileSystem, OnlyRegularFilesAreReadable) {
    TemporaryDirectory directory;
    const std::string fifo = directory.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(FileSystem::exists("/dev/null")) << "premise: a character device to try";

    // A FIFO must not block the caller waiting for a writer.
    for (const std::string& path : {directory.path(), fifo, std::string("/dev/null")}) {
        EXPECT_FALSE(FileSystem::isFileReadable(path)) << path;
        EXPECT_TRUE(FileSystem::readFile(path).empty()) << path;
        uint8_t marker = 0;
        // buffer starts at marker, so the test can see that a refused read neither allocates nor
        // changes the pointer.
        uint8_t* buffer = &marker;
        EXPECT_EQ(FileSystem::readFileToBuffer(path, buffer), 0u) << path;
        EXPECT_EQ(buffer, &marker) << "no allocation for " << path;
        EXPECT_EQ(FileSystem::getFileSize(path), 0u) << path;
    }
}

TEST(FileSystem, DeleteFileRemovesFilesAndLinksButNeverDirectories) {
    TemporaryDirectory directory;
    const std::string target = directory.file("target.wav");
    const std::string link = directory.file("link.wav");
    const std::string dangling = directory.file("dangling.wav");
    writeText(target, "audio");
    std::filesystem::create_symlink(target, link);
    // A dangling link to a name that never existed: deleteFile must still remove the link itself.
    std::filesystem::create_symlink(directory.file("gone.wav"), dangling);
    ASSERT_TRUE(FileSystem::createDirectory(directory.file("folder")));

    // A directory is refused and stays in place.
    EXPECT_FALSE(FileSystem::deleteFile(directory.file("folder")));
    EXPECT_TRUE(FileSystem::isDirectory(directory.file("folder")));

    EXPECT_TRUE(FileSystem::deleteFile(link));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contentOf(target), "audio");  // the link went, not what it pointed at

    EXPECT_TRUE(FileSystem::deleteFile(dangling));
    EXPECT_FALSE(std::filesystem::is_symlink(dangling));
}

TEST(FileSystem, ExistenceTestsAnswerFalseOnPlatformErrors) {
    TemporaryDirectory directory;
    writeText(directory.file("file"), "x");
    // A 5000-character name and a path through a regular file both make the platform calls fail;
    // each helper must answer false or 0 without throwing.
    const std::string tooLong = directory.file(std::string(5000, 'n'));
    const std::string throughAFile = directory.file("file/child");
    for (const std::string& path : {tooLong, throughAFile}) {
        EXPECT_NO_THROW(EXPECT_FALSE(FileSystem::exists(path)));
        EXPECT_NO_THROW(EXPECT_FALSE(FileSystem::isDirectory(path)));
        EXPECT_NO_THROW(EXPECT_FALSE(FileSystem::deleteFile(path)));
        EXPECT_EQ(FileSystem::getFileSize(path), 0u);
    }
}

TEST(FileSystem, FileSizeSaturatesAtTheLargest32BitValue) {
    TemporaryDirectory directory;
    struct Case {
        std::uintmax_t size;
        uint32_t expected;
    };
    // Sparse files: no disk space is used.
    for (const Case& c : {Case{4294967295u, 4294967295u}, Case{4294967296u, 4294967295u},
                          Case{5ull << 30, 4294967295u}}) {
        const std::string path = directory.file("sparse" + std::to_string(c.size));
        { std::ofstream create(path); }
        std::filesystem::resize_file(path, c.size);
        EXPECT_EQ(FileSystem::getFileSize(path), c.expected) << c.size;
    }
}

TEST(FileSystem, RenameMovesAFileAndReportsFailure) {
    TemporaryDirectory directory;
    writeText(directory.file("from.txt"), "moved");
    EXPECT_TRUE(FileSystem::renameFile(directory.file("from.txt"), directory.file("to.txt")));
    EXPECT_EQ(contentOf(directory.file("to.txt")), "moved");
    EXPECT_FALSE(FileSystem::exists(directory.file("from.txt")));
    // from.txt no longer exists, so a second rename fails.
    EXPECT_FALSE(FileSystem::renameFile(directory.file("from.txt"), directory.file("again.txt")));
}

TEST(FileSystem, PathTextHelpers) {
    struct Case {
        std::string path, name, extension;
    };
    const std::vector<Case> cases = {
        {"a/b/c.wav", "c.wav", "wav"},
        {"c.wav", "c.wav", "wav"},
        {"archive.tar.gz", "archive.tar.gz", "gz"},
        {"data.old/readme", "readme", "old/readme"},
        {"dir/", "", ""},
        {"noextension", "noextension", ""},
        {"Loud.MP3", "Loud.MP3", "MP3"},
    };
    // The extension is the text after the last dot, with its case kept ("MP3"); a path ending in a
    // slash has an empty name and an empty extension.
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystem::getFileName(c.path), c.name) << c.path;
        EXPECT_EQ(FileSystem::getFileExtension(c.path), c.extension) << c.path;
    }
    EXPECT_TRUE(FileSystem::isAbsolutePath("/a/b"));
    EXPECT_FALSE(FileSystem::isAbsolutePath("a/b"));
    EXPECT_FALSE(FileSystem::isAbsolutePath(""));
    EXPECT_TRUE(FileSystem::isRelativePath("a/b"));
}

TEST(FileSystem, AbsolutePathOfRelativePathsOnlyWhenTheyExist) {
    TemporaryDirectory directory;
    writeText(directory.file("here.txt"), "x");
    WorkingDirectory inside(directory.path());

    // A relative path that exists resolves against the working directory, a missing one gives "",
    // and an absolute path comes back as given even when it does not exist.
    EXPECT_EQ(FileSystem::getAbsolutePath("here.txt"), directory.file("here.txt"));
    EXPECT_EQ(FileSystem::getAbsolutePath("missing.txt"), "");
    EXPECT_EQ(FileSystem::getAbsolutePath("/no/such/file.wav"), "/no/such/file.wav");
}

TEST(FileSystem, MimeTypesFollowTheTableWithTheFirstRowWinning) {
    struct Case {
        std::string path, mimeType, mediaType;
    };
    const std::vector<Case> cases = {
        {"song.mp3", "audio/mpeg", "audio"},
        {"clip.mp4", "audio/mp4", "audio"},
        {"clip.m4v", "video/mp4", "video"},
        {"clip.webm", "audio/webm", "audio"},
        {"clip.3gp", "audio/3gpp", "audio"},
        {"take.wav", "audio/wav", "audio"},
        {"page.htm", "text/html", "text"},
        {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application"},
        {"icon.svg", "image/svg+xml", "image"},
        {"movie.ogv", "video/ogg", "video"},
        {"LOUD.MP3", "application/octet-stream", "application"},
        {"data.old/readme", "application/octet-stream", "application"},
        {"noextension", "application/octet-stream", "application"},
    };
    for (const Case& c : cases) {
        // mp4, webm and 3gp expect audio types though video ones exist too; the lookup is
        // case-sensitive, so LOUD.MP3 falls back to application/octet-stream.
        EXPECT_EQ(FileSystem::getMimeType(c.path), c.mimeType) << c.path;
        // The media type is the part of the MIME type before the slash.
        EXPECT_EQ(FileSystem::getMediaType(c.path), c.mediaType) << c.path;
    }
    EXPECT_EQ(FileSystem::getMimeTypeForExtension("mp3"), "audio/mpeg");
    // A leading dot is ignored, but "." alone and "" both fall back like an unknown extension.
    EXPECT_EQ(FileSystem::getMimeTypeForExtension(".mp3"), "audio/mpeg");
    EXPECT_EQ(FileSystem::getMimeTypeForExtension("MP3"), "application/octet-stream");
    EXPECT_EQ(FileSystem::getMimeTypeForExtension(""), "application/octet-stream");
    EXPECT_EQ(FileSystem::getMimeTypeForExtension("."), "application/octet-stream");
}

TEST(FileOutputStream, WritesPiecesAndReportsASuccessfulClose) {
    TemporaryDirectory directory;
    const std::string path = directory.file("pieces.bin");
    FileOutputStream stream(path, false);
    EXPECT_TRUE(stream.write(bytesOf("first ")));
    EXPECT_TRUE(stream.write(reinterpret_cast<const uint8_t*>("second"), 6));
    // After flush, the bytes are already in the file while the stream is still open.
    EXPECT_TRUE(stream.flush());
    EXPECT_EQ(contentOf(path), "first second");
    EXPECT_TRUE(stream.close());
    // Closing again still answers true; after the close, write and flush return false and the file
    // keeps its content.
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(stream.write(bytesOf("late")));
    EXPECT_FALSE(stream.flush());
    EXPECT_EQ(contentOf(path), "first second");
}

TEST(FileOutputStream, DestructionClosesAndKeepsWhatWasWritten) {
    TemporaryDirectory directory;
    const std::string path = directory.file("closed.bin");
    {
        FileOutputStream stream(path, true);
        stream.write(bytesOf("kept"));
    }
    // The destructor closes the stream, so the buffered bytes reach the file without an explicit
    // close.
    EXPECT_EQ(contentOf(path), "kept");
}

TEST(FileOutputStream, RefusesAnExistingFileUnlessOverwriteIsAllowed) {
    TemporaryDirectory directory;
    const std::string path = directory.file("existing.txt");
    writeText(path, "original");
    try {
        FileOutputStream stream(path, false);
        ADD_FAILURE() << "expected a refusal";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Should only write to a non-existing file. File already exists at path: " + path);
    }
    // The refused constructor left the existing file untouched.
    EXPECT_EQ(contentOf(path), "original");

    {
        FileOutputStream stream(path, true);
        // With overwrite allowed, the existing file is truncated as soon as the stream opens.
        EXPECT_EQ(FileSystem::getFileSize(path), 0u);  // truncated on open
    }
    EXPECT_TRUE(FileSystem::readFile(path).empty());
}

TEST(FileOutputStream, RefusesAPathThatCannotBeOpened) {
    TemporaryDirectory directory;
    const std::string path = directory.file("missing/out.bin");
    try {
        FileOutputStream stream(path, true);
        ADD_FAILURE() << "expected a refusal";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Could not open output stream for path: " + path);
    }
}

TEST(FileOutputStream, ReportsAFullDeviceAtFlushAndClose) {
    ASSERT_TRUE(FileSystem::exists("/dev/full")) << "premise: the always-full device exists";
    // Writes to /dev/full fail for lack of space, so any failure shows up only when the buffered
    // bytes are pushed out.
    FileOutputStream stream("/dev/full", true);
    EXPECT_TRUE(stream.write(bytesOf("buffered")));  // only reaches the device at flush
    EXPECT_FALSE(stream.flush());
    // After the failed flush, the stream refuses further writes.
    EXPECT_FALSE(stream.write(bytesOf("more")));
    EXPECT_FALSE(stream.close());
    EXPECT_FALSE(stream.close());  // idempotent: the first outcome stays
}

} // namespace
} // namespace tessaron
