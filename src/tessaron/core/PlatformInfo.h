#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/LogLevel.h"
#include "tessaron/core/PlatformInfoProvider.h"

#include <atomic>
#include <string>

namespace tessaron {

// The static access point to the registered platform provider. The first registration stays for
// the life of the process; the provider is not owned and must outlive every caller.
class TESSARON_API PlatformInfo {
public:
    // Stores the provider unless one is already stored.
    static void setProvider(PlatformInfoProvider* provider);
    // The provider's answer; "" when none is registered.
    static const char* getTemporaryDirectoryPath();

private:
    static std::atomic<PlatformInfoProvider*> provider;
};

// Writes "[Tessaron] " + message + "\n" to standard error in one write; the level is ignored.
TESSARON_API void writeDebugOutput(LogLevel level, const std::string& message);

} // namespace tessaron
