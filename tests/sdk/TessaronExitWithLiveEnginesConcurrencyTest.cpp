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

} // namespace
} // namespace tessaron
