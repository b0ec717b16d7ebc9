// Serves the SDK to browsers and WebSocket clients until interrupted: a control server (default
// 127.0.0.1, port 12300), the SDK's asset directories under a fresh temporary directory, and the
// page examples/control-page/control.html among the system assets, at
// http://<address>:<port>/assets/system/control.html. The network services' warnings and errors
// (connections reset or timed out, requests refused) are shown beside the SDK's log.
//
//   control-server [--bind ADDRESS] [--origin ORIGIN]... [--host-name NAME]... [PORT]
//
// --bind     the address to listen on: 0.0.0.0 serves every IPv4 interface, so other machines
//            too (anyone who reaches the server controls the SDK and its asset files).
// --origin   a web page origin allowed to connect and upload ("http://studio.lan:8080"; "*" for
//            any). The server's own page on 127.0.0.1, localhost and the bind address always is.
// --host-name a name the server is reached by (a DNS name of this machine): requests are served
//            only when their Host header names the server; its addresses need no listing.

#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/LogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"

#include "ExampleSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <pthread.h>

namespace {

using namespace tessaron;
using example::ScratchDirectory;
using example::valueOrThrow;

constexpr int defaultPort = 12300;

// networkLogger (declared with the control server) has no destination unless its host gives it
// one. Its lines carry their level tag, which the console writes itself.
class NetworkConsole : public LogDestination {
public:
    void log(LogLevel level, const std::string& message) override {
        const std::size_t tagEnd = message.find("] ");
        ConsoleLogDestination::getInstance().log(level,
                                                 tagEnd == std::string::npos ? message : message.substr(tagEnd + 2));
    }
};

struct CommandLine {
    int port = defaultPort;
    ControlServerOptions options;
    std::vector<std::string> origins;
};

// False on anything it does not understand.
bool readCommandLine(int argc, char** argv, CommandLine& line) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const bool takesValue = argument == "--bind" || argument == "--origin" || argument == "--host-name";
        if (takesValue) {
            if (i + 1 >= argc) {
                return false;
            }
            const std::string value = argv[++i];
            if (argument == "--bind") {
                line.options.bindHost = value;
            } else if (argument == "--origin") {
                line.origins.push_back(value);
            } else {
                line.options.hostNames.push_back(value);
            }
        } else if (!argument.empty() && argument.find_first_not_of("0123456789") == std::string_view::npos &&
                   argument.size() <= 5) {
            line.port = std::atoi(argv[i]);
        } else {
            return false;
        }
    }
    return line.port > 0 && line.port <= 65535;
}

} // namespace

int main(int argc, char** argv) {
    CommandLine line;
    if (!readCommandLine(argc, argv, line)) {
        std::fprintf(stderr,
                     "usage: control-server [--bind ADDRESS] [--origin ORIGIN]... [--host-name NAME]... [PORT]\n"
                     "  defaults: --bind 127.0.0.1, port %d\n",
                     defaultPort);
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

        const std::string address = line.options.bindHost;
        // Named, not a temporary: g++ 12 warns falsely (-Wrestrict) on "text" + std::to_string(...).
        const std::string port = std::to_string(line.port);
        // The page this server serves, under each name a browser on this machine may use, and
        // under the bind address when it names one.
        std::unordered_set<std::string> origins{"http://127.0.0.1:" + port, "http://localhost:" + port};
        if (address != "0.0.0.0" && address != "*" && !address.empty()) {
            origins.insert("http://" + address + ":" + port);
        }
        origins.insert(line.origins.begin(), line.origins.end());
        TessaronWebSocketServer server(line.port, origins, line.options);
        server.start();
        std::printf("Serving on %s:%d until interrupted\n", address.c_str(), line.port);
        std::printf("  page:    http://%s:%d/assets/system/control.html\n",
                    address == "0.0.0.0" || address == "*" ? "<this machine's address>" : address.c_str(), line.port);
        std::printf("  assets:  %s/{system,user,output}\n", scratch.path.c_str());
        for (const std::string& origin : origins) {
            std::printf("  origin:  %s\n", origin.c_str());
        }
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
