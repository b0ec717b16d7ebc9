// A host that ends while the library is writing files for it: an asset upload streaming into the
// user asset directory, or an Offline render spooling its output in the temporary directory. The
// writer is cut off by the exit: left where it is until the process has gone (abandon), or
// released by a handler of the host's that runs after the library's own exit handlers, to try to
// finish (finish). Either way it must end without its file.
//
//   PendingFilesAtExitHost <return|exit|quick_exit> <upload|render> <finish|abandon> <directory>
//
// Uses <directory>/temp as the temporary directory and <directory>/user and <directory>/output as
// the user and output asset directories. Once the writer's file is under way (the upload's hidden
// pending file in user, the render's spool in temp, the render held in a listener of its Timer),
// prints "under way at the exit: yes" and ends as the first argument says, from the main thread.
// With finish, the handler (atexit or at_quick_exit, registered first so that it runs last) then
// lets the writer finish and prints "upload after the exit: <HTTP status>" or "render after the
// exit: stored|refused". Exits with 1 when the writer was not under way within 20 s, 2 when the host
// could not be set up.

#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"

#include "HostDirectories.h"
#include "LoopbackSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace tessaron;
using namespace std::chrono_literals;
using programs::sendAll;

// Plain values: the handler reads them after the statics have gone.
std::atomic<bool> released{false};
std::atomic<bool> holding{false};
std::atomic<int> finished{0};  // 0 while under way, then what the writer got: a status, or 1 / 2
bool renderMode = false;
// Left running, as a host that forgets its server: the upload goes on during the exit.
tessaron::TessaronWebSocketServer* server = nullptr;

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A chunked multipart upload of "upload.bin": its head and a first piece of 1 MiB, then 64 KiB
// every 10 ms until released, then its end; the status of the answer goes to finished.
void upload(int port) {
    const int socket = programs::connectToLoopback(port);
    if (socket < 0) {
        finished = 2;
        return;
    }
    const std::string head = "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                             "Content-Type: multipart/form-data; boundary=cut\r\n\r\n";
    const std::string partHead = "--cut\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n";
    bool sending = sendAll(socket, head) && sendAll(socket, chunk(partHead + std::string(1 << 20, 'u')));
    while (sending && !released.load()) {
        sending = sendAll(socket, chunk(std::string(1 << 16, 'u')));
        std::this_thread::sleep_for(10ms);
    }
    if (!sending || !sendAll(socket, chunk("\r\n--cut--\r\n") + "0\r\n\r\n")) {
        finished = 2;
        return;
    }
    const timeval patience{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char reply[256] = {};
    int status = 0;
    if (::recv(socket, reply, sizeof reply - 1, 0) <= 0 || std::sscanf(reply, "HTTP/1.1 %d", &status) != 1) {
        status = 2;
    }
    finished = status;
}

// The render, on a thread of the host's; its Timer's listener holds it at the 500th block until
// released.
void render() {
    finished = Tessaron::callAction("off", "process", {}).isSuccess() ? 1 : 2;
}

bool entryStartingWith(const std::string& directory, const std::string& prefix) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Runs after the library's exit handlers (registered later): lets the writer finish, waits for it
// (at most 30 s) and says how it ended.
void finishAfterTheExit() {
    released = true;
    for (int waited = 0; finished.load() == 0 && waited < 3000; ++waited) {
        std::this_thread::sleep_for(10ms);
    }
    const int outcome = finished.load();
    if (renderMode) {
        std::printf("render after the exit: %s\n", outcome == 1 ? "stored" : outcome == 2 ? "refused" : "unfinished");
    } else {
        std::printf("upload after the exit: %d\n", outcome);
    }
    std::fflush(stdout);
}

bool setUp(const std::string& directory, bool renders) {
    if (!programs::initializeIn(directory)) {
        return false;
    }
    if (!renders) {
        server = new TessaronWebSocketServer(0, {});
        server->start();
        std::thread(upload, server->getPort()).detach();
        return true;
    }
    // quiet -> split -> output, and -> timer (a tick every block of 1 ms).
    const std::string graph = R"({"objectID": "g", "numberOfOutputs": 1,
        "nodes": [{"id": "quiet", "type": "Tessaron.Silence"},
                  {"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
                  {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
        "connections": [{"sourceNode": "quiet", "destinationNode": "split"},
                        {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "outputNode"},
                        {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "timer"}]})";
    if (Tessaron::createEngine(TSAnyMap::jsonToMap(
                                   R"({"type": "Offline", "objectID": "off", "configuration": {"graph": )" + graph +
                                   R"(, "sampleRate": 1000, "bufferDurationMs": 1, "maxNumberOfSecondsToRender": 1,
                                   "outputFiles": [{"filePath": "@output/render.wav", "numberOfChannels": 1}]}})"))
            .isError() ||
        Tessaron::addEventListener("tessaron.off.g.timer", "tick", [ticks = 0](const Event&) mutable {
            if (++ticks == 500) {
                holding = true;
                for (int waited = 0; !released.load() && waited < 3000; ++waited) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        }).isError()) {
        return false;
    }
    std::thread(render).detach();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string how = argc == 5 ? argv[1] : "";
    const std::string what = argc == 5 ? argv[2] : "";
    const std::string end = argc == 5 ? argv[3] : "";
    if ((how != "return" && how != "exit" && how != "quick_exit") || (what != "upload" && what != "render") ||
        (end != "finish" && end != "abandon")) {
        std::fprintf(stderr, "usage: %s <return|exit|quick_exit> <upload|render> <finish|abandon> <directory>\n",
                     argv[0]);
        return 2;
    }
    const std::string directory = argv[4];
    renderMode = what == "render";
    // Before the library makes any file, so that it runs after the library's own handlers.
    if (end == "finish" &&
        (how == "quick_exit" ? std::at_quick_exit(finishAfterTheExit) != 0 : std::atexit(finishAfterTheExit) != 0)) {
        return 2;
    }
    // None: the output is what the tests read, and the refused writes are logged at error level.
    Logger::setLogLevel(LogLevel::None);
    if (!setUp(directory, renderMode)) {
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(renderMode ? holding.load() && entryStartingWith(directory + "/temp", "tmp_recording_")
                        : entryStartingWith(directory + "/user", ".tessaron-pending-"))) {
        if (std::chrono::steady_clock::now() > deadline) {
            _exit(1);  // none of the exit handlers: ours would wait for the writer
        }
        std::this_thread::sleep_for(5ms);
    }
    std::printf("under way at the exit: yes\n");
    std::fflush(stdout);
    if (how == "exit") {
        std::exit(0);
    }
    if (how == "quick_exit") {
        std::quick_exit(0);
    }
    return 0;
}
