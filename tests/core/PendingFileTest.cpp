#include "tessaron/core/PendingFile.h"

#include "tessaron/core/FileSystem.h"

#include "support/FileSizeLimit.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Outcome = PendingFile::MoveOutcome;

std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names = FileSystem::listDirectory(directory, true);
    std::sort(names.begin(), names.end());
    return names;
}

std::string fileContent(const std::string& path) {
    const std::vector<uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool writeText(PendingFile& file, const std::string& text) {
    return file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class PendingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        PendingFile existing(directory.path());
        ASSERT_TRUE(writeText(existing, "old"));
        ASSERT_EQ(existing.moveTo(directory.file("a.wav"), false), Outcome::Moved);
    }

    test::TemporaryDirectory directory;
};

TEST_F(PendingFileTest, AFileAppearsUnderItsNameOnlyOnceMoved) {
    PendingFile file(directory.path());
    ASSERT_TRUE(file.isOpen());
    EXPECT_TRUE(writeText(file, "new"));
    EXPECT_EQ(entriesOf(directory.path()).size(), 2U);
    EXPECT_FALSE(FileSystem::exists(directory.file("b.wav")));

    EXPECT_EQ(file.moveTo(directory.file("b.wav"), false), Outcome::Moved);
    EXPECT_EQ(fileContent(directory.file("b.wav")), "new");
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST_F(PendingFileTest, MovingWithoutReplacingLeavesAnExistingEntryAlone) {
    FileSystem::createDirectory(directory.file("dir.wav"));
    for (const std::string name : {"a.wav", "dir.wav"}) {
        PendingFile file(directory.path());
        ASSERT_TRUE(writeText(file, "new"));
        EXPECT_EQ(file.moveTo(directory.file(name), false), Outcome::DestinationExists) << name;
        // Still there for another name.
        EXPECT_EQ(file.moveTo(directory.file("other.wav"), false), Outcome::Moved) << name;
        EXPECT_EQ(fileContent(directory.file("other.wav")), "new");
        FileSystem::deleteFile(directory.file("other.wav"));
    }
    EXPECT_EQ(fileContent(directory.file("a.wav")), "old");

    PendingFile replacing(directory.path());
    ASSERT_TRUE(writeText(replacing, "new"));
    EXPECT_EQ(replacing.moveTo(directory.file("a.wav"), true), Outcome::Moved);
    EXPECT_EQ(fileContent(directory.file("a.wav")), "new");
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"a.wav", "dir.wav"}));
}

TEST_F(PendingFileTest, NothingIsLeftBehindWhenTheFileIsDroppedOrCannotBeWritten) {
    {
        PendingFile dropped(directory.path());
        ASSERT_TRUE(writeText(dropped, "half"));
    }
    {
        PendingFile discarded(directory.path());
        ASSERT_TRUE(writeText(discarded, "half"));
        discarded.discard();
        EXPECT_EQ(discarded.moveTo(directory.file("b.wav"), false), Outcome::Failed);
    }
    {
        // A file-size limit makes the bytes fail to reach the file (EFBIG).
        const test::FileSizeLimit limit(1024);
        PendingFile tooLarge(directory.path());
        writeText(tooLarge, std::string(1 << 20, 'x'));
        EXPECT_EQ(tooLarge.moveTo(directory.file("b.wav"), false), Outcome::Failed);
    }
    EXPECT_EQ(entriesOf(directory.path()), (std::vector<std::string>{"a.wav"}));

    PendingFile nowhere(directory.file("missing"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(writeText(nowhere, "x"));
    EXPECT_EQ(nowhere.moveTo(directory.file("b.wav"), false), Outcome::Failed);
}

} // namespace
} // namespace tessaron
