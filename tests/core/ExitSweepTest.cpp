#include "support/DirectoryEntries.h"
#include "support/RunCommand.h"
#include "support/TemporaryDirectory.h"
#include "support/TestPrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

// A host ends (a return from main, exit, quick_exit) while an upload streams into the user asset
// directory or an Offline render spools into the temporary directory, and either leaves the writer
// where it is or lets it finish from a handler that runs after the library's: see
// tests/programs/PendingFilesAtExitHost.cpp. Nothing of the writer's is left, neither its hidden
// pending file nor its spool, and a writer that finishes after the exit's sweep puts no file in
// place.
//
// A host's exit handlers and static destructors that ask for files after the sweep
// (tests/programs/FileActionsAfterTheExitHost.cpp) get an error from each call, saying the process
// is exiting, and the process ends normally.
namespace tessaron {
namespace {

// Nothing of the library's is left: no upload in the user asset directory, no render or recording
// in the output one, no spool or pending file in the temporary one.
void expectNoFileLeft(const std::string& directory) {
    EXPECT_EQ(test::directoryEntries(directory + "/user"), std::vector<std::string>{});
    EXPECT_EQ(test::directoryEntries(directory + "/output"), std::vector<std::string>{});
    std::vector<std::string> left;
    for (const std::string& name : test::directoryEntries(directory + "/temp")) {
        if (name.rfind("tmp_recording_", 0) == 0 || name.rfind(".tessaron-pending-", 0) == 0) {
            left.push_back(name);
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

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
    expectNoFileLeft(directory.path());
}

INSTANTIATE_TEST_SUITE_P(ReturnExitAndQuickExit, ExitSweepTest,
                         ::testing::Combine(::testing::Values("return", "exit", "quick_exit"),
                                            ::testing::Values("upload", "render"), ::testing::Values("finish", "abandon")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param) + "_" +
                                    std::get<2>(info.param);
                         });

class FileActionsAfterTheExitTest : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(FileActionsAfterTheExitTest, EachCallAnswersThatTheProcessIsExitingAndLeavesNoFile) {
    const auto [how, from] = GetParam();
    const test::TemporaryDirectory directory;
    const test::CommandResult run =
        test::runCommand({test::testProgramPath("FileActionsAfterTheExitHost"), how, from, directory.path()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardOutput,
              "start: Could not start recording: the process is exiting\n"
              "stop: Could not save recording to " + directory.path() +
                  "/output/rolling.wav: could not create a file in its directory: the process is exiting\n"
                  "render: Could not start recording: the process is exiting\n"
                  "HTTP upload: HTTP/1.1 500 Internal Server Error | upload.bin: Failed to create file: the process is "
                  "exiting\n"
                  "uploadFile: Failed to create file at path: @user/action.bin: the process is exiting\n");
    expectNoFileLeft(directory.path());
}

INSTANTIATE_TEST_SUITE_P(HandlersAndStaticDestructors, FileActionsAfterTheExitTest,
                         ::testing::Values(std::pair{"return", "destructor"}, std::pair{"exit", "handler"},
                                           std::pair{"thread_exit", "destructor"}, std::pair{"quick_exit", "handler"}),
                         [](const auto& info) { return std::string(info.param.first) + "_" + info.param.second; });

} // namespace
} // namespace tessaron
