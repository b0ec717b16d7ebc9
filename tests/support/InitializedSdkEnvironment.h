#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaron::test {

class TemporaryDirectory;

// Initialises the SDK once per test process with "tempDirPath" in a fresh temporary directory
// (removed at the end). A test file that needs an initialised SDK registers it once; when several
// files of one executable do, the first one set up initialises it. The variable is named after the
// file: unity builds compile the files of one executable together.
//
//   const auto* const myClassTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);
class InitializedSdkEnvironment : public ::testing::Environment {
public:
    InitializedSdkEnvironment();
    ~InitializedSdkEnvironment() override;

    void SetUp() override;

    // The SDK's temporary directory; valid once the environment is set up.
    static const std::string& temporaryDirectory();
    // The asset directory the SDK made there for an alias ("user", "system", "output").
    static std::string assetDirectory(const std::string& alias);

private:
    std::unique_ptr<TemporaryDirectory> directory;
};

} // namespace tessaron::test
