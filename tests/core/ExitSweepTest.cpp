#include "support/DirectoryEntries.h"
#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

// A host ends (a return from main, exit, quick_exit) while an upload streams into the user asset
// directory or an Offline render spools into the temporary directory, and either leaves the writer
// where it is or lets it finish from a handler that runs after the library's: see
// tests/programs/PendingFilesAtExitHost.cpp. Nothing of the writer's is left, neither its hidden
// pending file nor its spool, and a writer that finishes after the exit's sweep puts no file in
// place.
namespace tessaron {
namespace {

class ExitSweepTest : public ::testing::TestWithParam<std::tuple<const char*, const char*, const char*>> {};

TEST_P(ExitSweepTest, AWriterCutOffByTheExitLeavesNoFileAndMovesNoneInAfterwards) {
    const auto [how, what, end] = GetParam();
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("PendingFilesAtExitHost"), how, what, end, directory.path()});
    EXPECT_EQ(run.exitCode, 0);
    std::string finished;
    if (std::string(end) == "finish") {
        finished = std::string(what) == "render" ? "render after the exit: refused\n" : "upload after the exit: 500\n";
    }
    EXPECT_EQ(run.standardOutput, "under way at the exit: yes\n" + finished);
    EXPECT_EQ(test::directoryEntries(directory.path() + "/user"), std::vector<std::string>{});
    EXPECT_EQ(test::directoryEntries(directory.path() + "/output"), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const std::string& name : test::directoryEntries(directory.path() + "/temp")) {
        if (name.rfind("tmp_recording_", 0) == 0 || name.rfind(".tessaron-pending-", 0) == 0) {
            left.push_back(name);
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ReturnExitAndQuickExit, ExitSweepTest,
                         ::testing::Combine(::testing::Values("return", "exit", "quick_exit"),
                                            ::testing::Values("upload", "render"), ::testing::Values("finish", "abandon")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param) + "_" +
                                    std::get<2>(info.param);
                         });

} // namespace
} // namespace tessaron
