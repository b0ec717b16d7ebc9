/*
 * Initialises the SDK at most once per process, in a fresh temporary directory.
 */
#include "support/InitializedSdk.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace tessaron::bench {

void initializeSdk() {
    // The static runs its lambda on the first call only. If mkdtemp throws, the initialisation is
    // not complete and the next call tries again; a failed SDK start, in contrast, is kept and
    // rethrown on every later call.
    static const bool initialized = [] {
        char pattern[] = "/tmp/tessaron-bench-XXXXXX";
        const char* directory = mkdtemp(pattern);
        if (directory == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return TessaronSDK::getInstance().initialize(TSAnyMap{{"tempDirPath", TSAny(std::string(directory))}}).isSuccess();
    }();
    if (!initialized) {
        throw std::runtime_error("SDK initialisation failed");
    }
}

} // namespace tessaron::bench
