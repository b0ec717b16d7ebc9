/*
 * Runs one ordered case in a fresh process on an uninitialised SDK, which starts with no log
 * destination and the platform temporary directory. initialize is refused for a file path and for
 * directories that cannot be made below a file. Each refusal must leave the SDK uninitialised.
 * Finally it initialises with an empty tempDirPath and explicit asset directories, which must keep
 * the platform directory and install the console log destination.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/PlatformInfo.h"

#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

// A fresh process without a log destination; the steps depend on each other, so one case.
TEST(TessaronSDKTemporaryDirectory, InitialiseRefusesAFileAndKeepsTheDirectoryForAnEmptyPath) {
    // There is no destination yet, so the final check shows that initialisation installs the
    // console one.
    ASSERT_EQ(Logger::getLogDestination(), nullptr);
    TessaronSDK& root = TessaronSDK::getInstance();
    const std::string platformDirectory = PlatformInfo::getTemporaryDirectoryPath();
    ASSERT_FALSE(platformDirectory.empty());
    // Before initialisation the path defaults to the platform's temporary directory.
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), platformDirectory);

    test::TemporaryDirectory scratch;
    const std::string file = scratch.file("not-a-directory");
    ASSERT_TRUE(FileSystem::writeFile(file, reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_EQ(test::errorOf(root.initialize({{"tempDirPath", TSAny(file)}})),
              "Temporary directory path is not a directory: " + file);
    // Directories that cannot be made below a file: answered, not thrown.
    EXPECT_EQ(test::errorOf(root.initialize({{"tempDirPath", TSAny(file + "/temp")}})),
              "Could not create the directory " + file + "/temp: Not a directory");
    // The temporary directory itself can be made here; the user asset directory below a file is
    // what fails.
    EXPECT_EQ(test::errorOf(root.callAction("initialize", {{"tempDirPath", TSAny(scratch.file("temp"))},
                                                           {"userAssetsDirPath", TSAny(file + "/user")}})),
              "Could not create the directory " + file + "/user: Not a directory");
    EXPECT_FALSE(TessaronSDK::isInitialized());
    // Sets the platform path again before the successful initialisation.
    ASSERT_TRUE(root.setTemporaryDirectoryPath(platformDirectory).isSuccess());
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), platformDirectory);
    // Asset actions are refused until initialisation succeeds.
    EXPECT_EQ(test::errorOf(root.callAction("resolveFilePath", {{"path", TSAny("@user/a")}})),
              "TessaronSDK has not been initialized yet.");

    // An empty "tempDirPath" is as if absent; the asset directories are given, so nothing is
    // created in the shared platform directory.
    const TSAnyMap config{{"tempDirPath", TSAny("")},
                          {"systemAssetsDirPath", TSAny(scratch.file("assets/system"))},
                          {"userAssetsDirPath", TSAny(scratch.file("assets/user"))},
                          {"outputAssetsDirPath", TSAny(scratch.file("assets/output"))}};
    const Result<TSAny> initialized = root.callAction("initialize", config);
    ASSERT_TRUE(initialized.isSuccess()) << test::errorOf(initialized);
    // The initialize action answers with the root's object ID.
    EXPECT_EQ(TSAny::convert<std::string>(initialized.value()), "tessaron");
    EXPECT_TRUE(TessaronSDK::isInitialized());
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), platformDirectory);
    for (const char* name : {"system", "user", "output"}) {
        EXPECT_TRUE(FileSystem::isDirectory(scratch.file(std::string("assets/") + name))) << name;
    }
    EXPECT_EQ(TSAny::convert<std::string>(root.callAction("resolveFilePath", {{"path", TSAny("@user/a")}}).value()),
              scratch.file("assets/user/a"));
    EXPECT_EQ(Logger::getLogDestination(), &ConsoleLogDestination::getInstance());
}

} // namespace
} // namespace tessaron
