/*
 * Tests PendingFile, which writes into a temporary file in a directory and gives it a name only on
 * moveTo, and how FileSystem::writeFile uses it together with FileSync. Before each test, the
 * fixture stores "old" as a.wav through a PendingFile. The tests show that the temporary file is
 * an extra directory entry until it is moved. They also show that moving without replace refuses
 * an existing file or directory, and that dropping, discarding or failing to write leaves nothing
 * behind. Through SyncWatch's hook, they show that a named write syncs its data before the move
 * and the directory after it. A failed data sync fails the write, while a failed directory sync is
 * only logged.
 */
#include "tessaron/core/PendingFile.h"

#include "tessaron/core/FileSync.h"
#include "tessaron/core/FileSystem.h"

#include "support/CapturingLogDestination.h"
#include "support/DirectoryEntries.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Outcome = PendingFile::MoveOutcome;

std::string fileContent(const std::string& path) {
    const std::vector<uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Passes the text to write as a byte pointer and a length.
bool writeText(PendingFile& file, const std::string& text) {
    return file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

class PendingFileTest : public ::testing::Test {
protected:
    // Every test starts with a.wav holding "old", written the same way the tests write.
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
    // Two entries: a.wav and the unnamed temporary file.
    EXPECT_EQ(test::directoryEntries(directory.path()).size(), 2U);
    EXPECT_FALSE(FileSystem::exists(directory.file("b.wav")));

    EXPECT_EQ(file.moveTo(directory.file("b.wav"), false), Outcome::Moved);
    EXPECT_EQ(fileContent(directory.file("b.wav")), "new");
    EXPECT_EQ(test::directoryEntries(directory.path()), (std::vector<std::string>{"a.wav", "b.wav"}));
}

TEST_F(PendingFileTest, MovingWithoutReplacingLeavesAnExistingEntryAlone) {
    FileSystem::createDirectory(directory.file("dir.wav"));
    // A file and a directory under the name both count as an existing entry.
    for (const std::string name : {"a.wav", "dir.wav"}) {
        PendingFile file(directory.path());
        ASSERT_TRUE(writeText(file, "new"));
        EXPECT_EQ(file.moveTo(directory.file(name), false), Outcome::DestinationExists) << name;
        // Still there for another name.
        EXPECT_EQ(file.moveTo(directory.file("other.wav"), false), Outcome::Moved) << name;
        EXPECT_EQ(fileContent(directory.file("other.wav")), "new");
        // Removed so that the next iteration's move to other.wav finds no existing entry.
        FileSystem::deleteFile(directory.file("other.wav"));
    }
    EXPECT_EQ(fileContent(directory.file("a.wav")), "old");

    PendingFile replacing(directory.path());
    ASSERT_TRUE(writeText(replacing, "new"));
    // With replace set, the existing a.wav is overwritten.
    EXPECT_EQ(replacing.moveTo(directory.file("a.wav"), true), Outcome::Moved);
    EXPECT_EQ(fileContent(directory.file("a.wav")), "new");
    // No temporary entry remains after the refusals or the replacing move.
    EXPECT_EQ(test::directoryEntries(directory.path()), (std::vector<std::string>{"a.wav", "dir.wav"}));
}

TEST_F(PendingFileTest, NothingIsLeftBehindWhenTheFileIsDroppedOrCannotBeWritten) {
    {
        // Destroyed without moveTo, so its temporary file must be removed.
        PendingFile dropped(directory.path());
        ASSERT_TRUE(writeText(dropped, "half"));
    }
    {
        PendingFile discarded(directory.path());
        ASSERT_TRUE(writeText(discarded, "half"));
        // After discard, the file can no longer be moved under any name.
        discarded.discard();
        EXPECT_EQ(discarded.moveTo(directory.file("b.wav"), false), Outcome::Failed);
    }
    {
        // A file-size limit makes the bytes fail to reach the file (EFBIG).
        const test::FileSizeLimit limit(1024);
        PendingFile tooLarge(directory.path());
        // The result is ignored; the failure has to show at moveTo.
        writeText(tooLarge, std::string(1 << 20, 'x'));
        EXPECT_EQ(tooLarge.moveTo(directory.file("b.wav"), false), Outcome::Failed);
    }
    // a.wav alone shows that none of the three blocks left a temporary file behind.
    EXPECT_EQ(test::directoryEntries(directory.path()), (std::vector<std::string>{"a.wav"}));

    // A directory that does not exist: the file never opens and every later call fails.
    PendingFile nowhere(directory.file("missing"));
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_FALSE(writeText(nowhere, "x"));
    EXPECT_EQ(nowhere.moveTo(directory.file("b.wav"), false), Outcome::Failed);
}

// What the sync hook saw at each step of a named write, and the step it makes fail.
struct SyncWatch {
    struct Seen {
        FileSync::Step step;
        std::string path;
        // The synced file's content (read by its name) at a data step.
        std::string synced;
        // The destination's content at that moment.
        std::string destination;
    };
    // Static because the hook is a plain function pointer with no object through which to reach
    // state.
    static inline std::string destinationPath;
    static inline std::vector<Seen> seen;
    // The step at which hook returns EIO; when it is unset, every step succeeds.
    static inline std::optional<FileSync::Step> failing;

    static int hook(FileSync::Step step, const std::string& path) {
        // Reads both files by name inside the hook, so the record shows what is on disk at that
        // instant.
        seen.push_back({step, path, step == FileSync::Step::Data ? fileContent(path) : "", fileContent(destinationPath)});
        return step == failing ? EIO : 0;
    }

    explicit SyncWatch(std::string destination) {
        destinationPath = std::move(destination);
        FileSync::setHook(&hook);
    }
    // Removes the hook and clears the static records so that the next watch starts fresh.
    ~SyncWatch() {
        FileSync::setHook(nullptr);
        seen.clear();
        failing.reset();
    }
};

TEST_F(PendingFileTest, ANamedWriteSyncsItsDataBeforeTheMoveAndItsDirectoryAfter) {
    const SyncWatch watch(directory.file("a.wav"));
    ASSERT_TRUE(FileSystem::writeFile(directory.file("a.wav"), reinterpret_cast<const uint8_t*>("new"), 3));

    // Exactly two sync calls: the data first, then the directory.
    ASSERT_EQ(SyncWatch::seen.size(), 2U);
    const SyncWatch::Seen& data = SyncWatch::seen[0];
    EXPECT_EQ(data.step, FileSync::Step::Data);
    EXPECT_EQ(data.path.rfind(directory.file(".tessaron-pending-"), 0), 0U) << data.path;
    EXPECT_EQ(data.synced, "new") << "every byte is handed to the file before it is synced";
    // a.wav still holds "old" while the data is synced, so the move has not yet happened.
    EXPECT_EQ(data.destination, "old");
    const SyncWatch::Seen& entry = SyncWatch::seen[1];
    EXPECT_EQ(entry.step, FileSync::Step::Directory);
    EXPECT_EQ(entry.path, directory.path());
    // By the time of the directory sync, the move is complete.
    EXPECT_EQ(entry.destination, "new");
}

TEST_F(PendingFileTest, AFailedDataSyncFailsTheWriteAndAFailedDirectorySyncIsLoggedAfterIt) {
    struct Case {
        FileSync::Step failing;
        // The data sync comes before the move, so the earlier file stays and the write fails; the
        // directory sync after it, when the new file is already complete in place: it is stored.
        const char* content;
        bool stored;
    };
    for (const Case& c : {Case{FileSync::Step::Data, "old", false}, Case{FileSync::Step::Directory, "new", true}}) {
        {
            const test::CapturingLogDestination log;
            const SyncWatch watch(directory.file("a.wav"));
            // Set after construction; the destructor clears it again.
            SyncWatch::failing = c.failing;
            EXPECT_EQ(FileSystem::writeFile(directory.file("a.wav"), reinterpret_cast<const uint8_t*>("new"), 3),
                      c.stored);
            EXPECT_EQ(fileContent(directory.file("a.wav")), c.content);
            // In both cases no temporary file remains.
            EXPECT_EQ(test::directoryEntries(directory.path()), (std::vector<std::string>{"a.wav"}));
            // "Input/output error" is the platform's text for EIO; find(told) == 0 below means the
            // log line starts with this text.
            const std::string told = "[PendingFile] Could not sync the directory " + directory.path() + " after moving " +
                                     directory.file("a.wav") + " into it (Input/output error)";
            const auto entries = log.entries();
            EXPECT_EQ(std::any_of(entries.begin(), entries.end(),
                                  [&](const auto& entry) {
                                      return entry.first == LogLevel::Error && entry.second.find(told) == 0;
                                  }),
                      c.stored);

            // The hook still fails the same step. A later moveTo fails when the data sync fails,
            // and still moves the file when only the directory sync fails.
            PendingFile file(directory.path());
            ASSERT_TRUE(writeText(file, "other"));
            EXPECT_EQ(file.moveTo(directory.file("b.wav"), false), c.stored ? Outcome::Moved : Outcome::Failed);
            EXPECT_EQ(FileSystem::exists(directory.file("b.wav")), c.stored);
        }
        // Runs after the watch is destroyed, so these calls are neither recorded nor failed; it
        // restores a.wav to "old" for the next case.
        FileSystem::deleteFile(directory.file("b.wav"));
        ASSERT_TRUE(FileSystem::writeFile(directory.file("a.wav"), reinterpret_cast<const uint8_t*>("old"), 3));
    }
}

} // namespace
} // namespace tessaron
