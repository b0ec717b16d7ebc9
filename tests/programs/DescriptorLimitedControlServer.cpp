// A control server in a process that may open only a few descriptors, for what a crowd of
// connections leaves to others when descriptors are scarce.
//
//   DescriptorLimitedControlServer <descriptor limit> <temporary directory>
//
// Sets its soft and hard descriptor limits to the number given, serves a control server with the
// default options on 127.0.0.1 and a port the system chooses, writes that port to
// <temporary directory>/port, and runs until SIGTERM or SIGINT.

#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace tessaron;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: DescriptorLimitedControlServer <descriptor limit> <temporary directory>\n");
        return 2;
    }
    const rlimit limit{static_cast<rlim_t>(std::atoi(argv[1])), static_cast<rlim_t>(std::atoi(argv[1]))};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("setrlimit");
        return 1;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The crowd's connections end by the hundred; what the test shows is what others are answered.
    Logger::setLogLevel(LogLevel::None);
    const std::string directory = argv[2];
    if (Tessaron::initialize({{"tempDirPath", TSAny(directory)}}).isError()) {
        std::fprintf(stderr, "could not initialise the SDK\n");
        return 1;
    }
    {
        TessaronWebSocketServer server(0, {});
        server.start();
        std::ofstream(directory + "/port.partial") << server.getPort() << "\n";
        std::rename((directory + "/port.partial").c_str(), (directory + "/port").c_str());
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    }
    Tessaron::deinitialize();
    return 0;
}
