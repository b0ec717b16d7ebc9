// Serves the SDK to browsers and WebSocket clients until interrupted: a control server (default
// 127.0.0.1, port 12300), the SDK's asset directories under a fresh temporary directory, and the
// page examples/control-page/control.html among the system assets, at
// http://<address>:<port>/assets/system/control.html. The network services' warnings and errors
// (connections reset or timed out, requests refused) are shown beside the SDK's log.
//
//   control-server [--bind ADDRESS] [--origin ORIGIN]... [--host-name NAME]... [PORT]
//
// --bind     the address to listen on: 0.0.0.0 serves every IPv4 interface and :: every IPv6
//            one, so other machines too (anyone who reaches the server controls the SDK and its
//            asset files); an IPv6 address is given bare ("::1", "fd99:88::1").
// --origin   a web page origin allowed to connect and upload ("http://studio.lan:8080"; "*" for
//            any), read as a browser writes it ("HTTP://Studio.lan:80/" is "http://studio.lan"); one
//            with a path or query, or without a scheme, is refused. The server's own page on 127.0.0.1, localhost, [::1] (bound to IPv6), the bind
//            address and every --host-name always is.
// --host-name a name the server is reached by (a DNS name of this machine): requests are served
//            only when their Host header names the server; its addresses need no listing.

#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/LogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/net/http/Cors.h"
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

#include <arpa/inet.h>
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

// The address as a URL writes it, in the form browsers give it in an Origin ("[fd99:88::1]",
// "10.99.88.1"); a name as given, in lower case.
std::string urlHost(const std::string& address) {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &v6, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4, text, sizeof text);
        return text;
    }
    std::string name = address;
    for (char& c : name) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

bool isWildcard(const std::string& address) {
    return address.empty() || address == "*" || address == "0.0.0.0" || urlHost(address) == "[::]";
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
        const bool wildcard = isWildcard(address);
        const std::string boundHost = urlHost(address);
        const bool overIPv6 = !boundHost.empty() && boundHost.front() == '[';
        // Named, not a temporary: g++ 12 warns falsely (-Wrestrict) on "text" + std::to_string(...).
        const std::string port = std::to_string(line.port);
        // Where the page opens: the bind address, or this machine's loopback when it binds every
        // interface, and under each host name.
        std::vector<std::string> pageHosts{wildcard ? (overIPv6 ? "[::1]" : "127.0.0.1") : boundHost};
        for (const std::string& name : line.options.hostNames) {
            pageHosts.push_back(urlHost(name));
        }
        // The page this server serves, under each name a browser may use for it.
        std::unordered_set<std::string> origins{"http://127.0.0.1:" + port, "http://localhost:" + port};
        if (overIPv6) {
            origins.insert("http://[::1]:" + port);
        }
        for (const std::string& host : pageHosts) {
            origins.insert("http://" + host + ":" + port);
        }
        origins.insert(line.origins.begin(), line.origins.end());
        // As browsers send them, so that the list printed is what is compared; an --origin that
        // names no origin ends the program with the reason.
        origins = http::serializeOrigins(origins);
        TessaronWebSocketServer server(line.port, origins, line.options);
        server.start();
        std::printf("Serving on %s:%d until interrupted\n", boundHost.c_str(), line.port);
        for (const std::string& host : pageHosts) {
            std::printf("  page:    http://%s:%d/assets/system/control.html\n", host.c_str(), line.port);
        }
        if (wildcard) {
            std::printf("  (from other machines: this machine's address, allowed by --origin or --host-name)\n");
        }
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
