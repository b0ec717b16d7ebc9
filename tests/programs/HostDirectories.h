#pragma once

// For the host programs here (one source each, without the tests' support library): inline.

#include "tessaron/core/TSAny.h"
#include "tessaron/sdk/Tessaron.h"

#include <filesystem>
#include <string>

namespace tessaron::programs {

// Initialises the SDK with <directory>/temp as its temporary directory and <directory>/user and
// <directory>/output as the user and output asset directories, made first; false when it refused.
inline bool initializeIn(const std::string& directory) {
    for (const char* sub : {"/temp", "/user", "/output"}) {
        std::filesystem::create_directories(directory + sub);
    }
    return Tessaron::initialize({{"tempDirPath", TSAny(directory + "/temp")},
                                 {"userAssetsDirPath", TSAny(directory + "/user")},
                                 {"outputAssetsDirPath", TSAny(directory + "/output")}})
        .isSuccess();
}

} // namespace tessaron::programs
