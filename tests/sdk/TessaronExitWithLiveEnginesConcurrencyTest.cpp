#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPrograms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// A host returns from main while its WebSocket engine serves a client and a listener of the
// engine's Timer calls the facade on the server's io thread at every block, a Recorder of the
// graph still recording: see tests/programs/LiveEngineAtExitHost.cpp. What those calls reach
// outlives the statics (under ThreadSanitizer an overlap is reported and the run fails), and the
// recording's spool does not stay behind in the temporary directory.
namespace tessaron {
namespace {

TEST(TessaronExitWithLiveEngines, AServingEngineAndItsRecordingOutliveTheReturnFromMainAndLeaveNoSpool) {
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("LiveEngineAtExitHost"), "WebSocket", directory.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "spooled at the return: yes\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
        if (entry.path().filename().string().rfind("tmp_recording_", 0) == 0) {
            left.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

// The main thread hands a deletion off from inside a block (a listener destroying another engine),
// which leaves its deferred-work list grown; after main returns, glibc destroys the thread's
// thread_local objects and then a static of the host's destroys an engine through the facade.
// That call defers its deletion as any does and must find usable storage (AddressSanitizer saw a
// freed vector written and freed again).
TEST(TessaronExitWithLiveEngines, AStaticDestructorDestroysAnEngineAfterABlockHandedADeletionOff) {
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("LiveEngineAtExitHost"), "HandedOff", directory.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput, "destroyed at exit: yes\n");
}

} // namespace
} // namespace tessaron
