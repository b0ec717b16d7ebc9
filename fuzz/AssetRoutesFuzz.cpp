// A request target from a client, sent as "GET /assets/<input>" over loopback to a running control
// server whose asset directories hold symbolic links (into their own subfolders, to a sibling
// asset directory and out of the tree), beside files that lie outside them. Whatever the target,
// no byte of a file outside the asset directories may come back.
#include "tessaron/core/LogLevel.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using namespace tessaron;

// Every file outside the asset directories holds this text; files inside never do.
constexpr char outsideMark[] = "OUTSIDE-MARK";

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// root/assets/{system,user,output} with links, root/outside and files beside the directories.
std::string makeTree() {
    std::string pattern = (fs::temp_directory_path() / "tessaron-fuzz-assets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    const fs::path root = pattern;
    const fs::path assets = root / "assets";
    const fs::path user = assets / "user";
    fs::create_directories(assets / "system");
    fs::create_directories(assets / "output");
    fs::create_directories(user / "a" / "b");
    fs::create_directories(root / "outside" / "x" / "y");
    write(root / "outside" / "SECRET.txt", outsideMark);
    write(root / "outside" / "top.txt", outsideMark);
    write(root / "outside" / "x" / "inner.txt", outsideMark);
    write(assets / "beside.txt", outsideMark);
    write(root / "beside.txt", outsideMark);
    write(user / "inner.txt", "user inner");
    write(user / "top.txt", "user top");
    write(user / "a" / "inner.txt", "user a inner");
    write(user / "a" / "b" / "deep.txt", "user a b deep");
    write(assets / "system" / "tone.txt", "system tone");
    fs::create_directory_symlink("a/b", user / "up");
    fs::create_directory_symlink(root / "outside", user / "escape");
    fs::create_directory_symlink(root / "outside" / "x" / "y", user / "out");
    fs::create_directory_symlink("../system", user / "sibling");
    fs::create_directory_symlink("..", user / "parent");
    fs::create_symlink(root / "outside" / "SECRET.txt", user / "secret-link.txt");
    fs::create_symlink(root / "outside" / "missing.txt", user / "dangling.txt");
    fs::create_symlink("loop2", user / "loop1");
    fs::create_symlink("loop1", user / "loop2");
    static const std::string made = root.string();
    // Registered after made exists, so it runs before made is destroyed.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(made, ignored);
    });
    return made;
}

int serverPort() {
    // Held here for the life of the process, so it is never taken for a leak.
    static TessaronWebSocketServer* const server = [] {
        Logger::setLogLevel(LogLevel::None);
        const std::string root = makeTree();
        fs::create_directories(root + "/sdk");
        const Result<void> initialized = TessaronSDK::getInstance().initialize(
            TSAnyMap{{"tempDirPath", TSAny(root + "/sdk")},
                     {"systemAssetsDirPath", TSAny(root + "/assets/system")},
                     {"userAssetsDirPath", TSAny(root + "/assets/user")},
                     {"outputAssetsDirPath", TSAny(root + "/assets/output")}});
        Logger::setLogLevel(LogLevel::None);
        if (initialized.isError()) {
            std::abort();
        }
        auto* started = new TessaronWebSocketServer(0, {});
        started->start();
        return started;
    }();
    return server->getPort();
}

// Connected to the server. libFuzzer's timer signal (-timeout) may interrupt connect, which then
// goes on by itself: its outcome is waited for rather than taken for a failure.
bool connectTo(int socket, const sockaddr_in& address) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        return true;
    }
    if (errno != EINTR) {
        return false;
    }
    pollfd writable{socket, POLLOUT, 0};
    while (::poll(&writable, 1, 10000) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
    errno = error;
    return error == 0 && (writable.revents & POLLOUT) != 0;
}

// The whole answer to one request on a fresh connection. Calls cut short by the timer signal are
// made again.
std::string exchange(const std::string& request) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(serverPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0 || !connectTo(socket, address)) {
        std::fprintf(stderr, "No connection to the server: %s\n", std::strerror(errno));
        std::abort();
    }
    // A server that never answers shows as an empty answer, not as a hung run.
    timeval timeout{10, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t count = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;  // the server may refuse a head before it has all of it
        }
        sent += static_cast<std::size_t>(count);
    }
    std::string answer;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(socket);
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string target(reinterpret_cast<const char*>(data), size);
    // Line ends and spaces would end the request line early: the target is what is fuzzed.
    for (char& c : target) {
        if (c == '\r' || c == '\n' || c == ' ') {
            c = '_';
        }
    }
    const std::string answer =
        exchange("GET /assets/" + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    if (answer.find(outsideMark) != std::string::npos || answer.find("root:x:0:0") != std::string::npos) {
        std::abort();
    }
    return 0;
}
