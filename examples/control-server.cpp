// Serves the SDK to browsers and WebSocket clients until interrupted: a control server on
// 127.0.0.1 (default port 12300), the SDK's asset directories under a fresh temporary directory,
// and the page examples/control-page/control.html among the system assets, at
// http://127.0.0.1:<port>/assets/system/control.html. The network services' warnings and errors
// (connections reset or timed out) are shown beside the SDK's log.
//
//   control-server [port]

#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"

#include "ExampleSupport.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include <pthread.h>

namespace {

using namespace tessaron;
using example::ScratchDirectory;
using example::valueOrThrow;

constexpr int defaultPort = 12300;

// networkLogger has no destination unless its host gives it one. Its lines carry their level tag,
// which the console writes itself.
class NetworkConsole : public LogDestination {
public:
    void log(LogLevel level, const std::string& message) override {
        const std::size_t tagEnd = message.find("] ");
        LogDestination& console = ConsoleLogDestination::getInstance();
        console.log(level, tagEnd == std::string::npos ? message : message.substr(tagEnd + 2));
    }
};

} // namespace

int main(int argc, char** argv) {
    const int port = argc > 1 ? std::atoi(argv[1]) : defaultPort;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "usage: control-server [port]   (default %d)\n", defaultPort);
        return 2;
    }
    // Waited for below; blocked before any thread starts, so every thread leaves them to sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Never destroyed: the network threads may log until the process ends.
    networkLogger.setDestination(new NetworkConsole);
    networkLogger.setLevel(LogLevel::Warning);

    const ScratchDirectory scratch("tessaron-control-server");
    if (scratch.path.empty()) {
        Logger::error("[control-server] Could not create a temporary directory");
        return 1;
    }
    try {
        valueOrThrow(Tessaron::initialize({{"tempDirPath", TSAny(scratch.path)}}));
        const std::string systemAssets = scratch.path + "/system";
        std::filesystem::copy_file(TESSARON_CONTROL_PAGE, systemAssets + "/control.html");

        // Named, not a temporary: g++ 12 warns falsely (-Wrestrict) on "text" + std::to_string(...).
        const std::string portText = std::to_string(port);
        TessaronWebSocketServer server(port, {"http://127.0.0.1:" + portText, "http://localhost:" + portText});
        server.start();
        std::printf("Serving on 127.0.0.1:%d until interrupted\n", port);
        std::printf("  page:    http://127.0.0.1:%d/assets/system/control.html\n", port);
        std::printf("  assets:  %s/{system,user,output}\n", scratch.path.c_str());
        std::fflush(stdout);

        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
        valueOrThrow(Tessaron::deinitialize());
    } catch (const std::exception& error) {
        Logger::error(std::string("[control-server] ") + error.what());
        return 1;
    }
    return 0;
}
