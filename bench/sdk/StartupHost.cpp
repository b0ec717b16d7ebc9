// A host's start and nothing more: the loader maps libtessaron and what it needs, the SDK
// initialises (its temporary directory given as the argument) and deinitialises, and the process
// exits. StartupBench times it against sox's start as whole processes.

#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <string>

int main(int argc, char** argv) {
    using namespace tessaron;
    if (argc != 2) {
        return 2;
    }
    Logger::setLogLevel(LogLevel::Warning);
    if (Tessaron::initialize(TSAnyMap{{"tempDirPath", TSAny(std::string(argv[1]))}}).isError()) {
        return 1;
    }
    return Tessaron::deinitialize().isError() ? 1 : 0;
}
