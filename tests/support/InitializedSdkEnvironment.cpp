/*
 * Initialises the SDK once per test executable with a temporary directory. Log output stays silent
 * unless a destination was already installed.
 */
#include "support/InitializedSdkEnvironment.h"

#include "support/TemporaryDirectory.h"

#include "tessaron/core/LogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/TessaronSDK.h"

namespace tessaron::test {

namespace {

// A function-local static, so the static accessors can reach the path without an environment
// object.
std::string& sdkTemporaryDirectory() {
    static std::string path;
    return path;
}

// Keeps test output quiet: initialisation would otherwise install the console destination.
class SilentLogDestination : public LogDestination {
public:
    void log(LogLevel, const std::string&) override {}
};

} // namespace

InitializedSdkEnvironment::InitializedSdkEnvironment() = default;

InitializedSdkEnvironment::~InitializedSdkEnvironment() = default;

void InitializedSdkEnvironment::SetUp() {
    // Each test file of an executable registers one; the first initialises the SDK for all.
    static bool alreadySetUp = false;
    if (alreadySetUp) {
        return;
    }
    // The flag is set before initialising, so later environments do not try a failed
    // initialisation again.
    alreadySetUp = true;
    // Static, so it outlives every use the Logger makes of it. It is installed only when no
    // destination is set, so one a test installed earlier stays.
    static SilentLogDestination silent;
    if (Logger::getLogDestination() == nullptr) {
        Logger::setLogDestination(&silent);
    }
    // The directory lives as long as this environment, and the SDK's temporary path is a file name
    // inside it.
    directory = std::make_unique<TemporaryDirectory>();
    sdkTemporaryDirectory() = directory->file("sdk");
    const Result<void> initialized = TessaronSDK::getInstance().initialize(
        TSAnyMap{{"tempDirPath", TSAny(sdkTemporaryDirectory())}});
    ASSERT_TRUE(initialized.isSuccess()) << initialized.error().message;
}

const std::string& InitializedSdkEnvironment::temporaryDirectory() { return sdkTemporaryDirectory(); }

std::string InitializedSdkEnvironment::assetDirectory(const std::string& alias) {
    // Names a path under the SDK's temporary directory, as set by the first SetUp.
    return temporaryDirectory() + "/" + alias;
}

} // namespace tessaron::test
