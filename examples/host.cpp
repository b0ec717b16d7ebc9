#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace {

// A fresh private directory under $TMPDIR (or /tmp), removed when the host ends.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tessaron-host-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) {
            path = buffer.data();
        }
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::string path;
};

} // namespace

// A small host: initialises the SDK with a temporary directory and prints the root's state as
// JSON text.
int main() {
    using namespace tessaron;
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::info("[host] Tessaron example host");

    const ScratchDirectory scratch;
    if (scratch.path.empty()) {
        Logger::error("[host] Could not create a temporary directory");
        return 1;
    }
    try {
        TessaronSDK& root = TessaronSDK::getInstance();
        const Result<TSAny> initialized = root.callAction("initialize", {{"tempDirPath", TSAny(scratch.path)}});
        if (initialized.isError()) {
            Logger::error("[host] " + initialized.error().message);
            return 1;
        }
        const Result<TSAny> state = root.callAction("getState", {});
        if (state.isError()) {
            Logger::error("[host] " + state.error().message);
            return 1;
        }
        std::printf("%s\n", TSAnyMap::mapToJson(TSAny::convert<TSAnyMap>(state.value())).c_str());
    } catch (const std::exception& failure) {
        Logger::error(std::string("[host] ") + failure.what());
        return 1;
    }
    return 0;
}
