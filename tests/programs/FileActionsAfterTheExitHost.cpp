// A host whose exit handlers ask the library for files after its exit sweep has run: they start a
// recording, stop one that has recorded since main, run an Offline render, upload a file to the
// control server the host started (over HTTP) and one through the root's "uploadFile" action.
// Every call must answer (none may throw, which would end the process from an exit handler) and
// none may leave a file.
//
//   FileActionsAfterTheExitHost <return|exit|thread_exit|quick_exit> <handler|destructor> <directory>
//
// Uses <directory>/temp as the temporary directory and <directory>/user and <directory>/output as
// the user and output asset directories. The process ends as the first argument says (thread_exit:
// exit from a thread of the host's while the main thread waits for it); the calls are made from an
// atexit handler (at_quick_exit for quick_exit) registered before the library made any file, or
// from the destructor of a static built before main: either way after the library's own exit
// handlers. Each call prints one line, "<call>: <answer>" (the error's message, or "succeeded"; for
// the HTTP upload its status line and body). Exits with 2 when the host could not be set up.

#include "tessaron/core/LogLevel.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/TessaronWebSocketServer.h"
#include "tessaron/sdk/Tessaron.h"

#include "HostDirectories.h"
#include "LoopbackSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaron;

// Left running, as a host that forgets its server: it answers the upload during the exit.
TessaronWebSocketServer* server = nullptr;
// Plain values: the handlers read them after the statics made later have gone.
int serverPort = 0;
bool callFromDestructor = false;

// input -> split -> rolling (recording since main), and -> fresh (idle).
const char* const recordingGraph = R"({"objectID": "g", "numberOfInputs": 1,
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "rolling", "type": "Tessaron.Recorder", "config": {"recordingSampleRate": 48000}},
              {"id": "fresh", "type": "Tessaron.Recorder", "config": {"recordingSampleRate": 48000}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "rolling"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "fresh"}]})";

void report(const char* call, const Result<TSAny>& answer) {
    std::printf("%s: %s\n", call, answer.isError() ? answer.error().message.c_str() : "succeeded");
}

// A multipart upload of "upload.bin" to the user asset directory; the answer's status line and
// body, or why there was none.
std::string uploadOverHttp() {
    const int socket = programs::connectToLoopback(serverPort);
    if (socket < 0) {
        return "no connection";
    }
    const std::string body = "--cut\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nuploaded\r\n--cut--\r\n";
    const std::string head = "POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Type: multipart/form-data; boundary=cut\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    if (!programs::sendAll(socket, head + body)) {
        ::close(socket);
        return "not sent";
    }
    const timeval patience{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string reply;
    char piece[4096];
    std::size_t expected = std::string::npos;
    while (expected == std::string::npos || reply.size() < expected) {
        const ssize_t got = ::recv(socket, piece, sizeof piece, 0);
        if (got <= 0) {
            break;
        }
        reply.append(piece, static_cast<std::size_t>(got));
        const std::size_t headEnd = reply.find("\r\n\r\n");
        const std::size_t length = reply.find("Content-Length: ");
        if (expected == std::string::npos && headEnd != std::string::npos && length != std::string::npos &&
            length < headEnd) {
            expected = headEnd + 4 + std::stoul(reply.substr(length + 16));
        }
    }
    ::close(socket);
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return "no answer";
    }
    std::string answer = reply.substr(headEnd + 4);
    while (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    return reply.substr(0, reply.find("\r\n")) + " | " + answer;
}

void callAfterTheExit() {
    report("start", Tessaron::callAction("tessaron.host.g.fresh", "start", {}));
    report("stop", Tessaron::callAction("tessaron.host.g.rolling", "stop", {}));
    report("render", Tessaron::callAction("off", "process", {}));
    std::printf("HTTP upload: %s\n", uploadOverHttp().c_str());
    report("uploadFile", Tessaron::callAction("tessaron", "uploadFile",
                                              {{"path", TSAny("@user/action.bin")},
                                               {"size", TSAny(8u)},
                                               {"data", TSAny("dXBsb2FkZWQ=")}}));
    std::fflush(stdout);
}

void callFromHandler() {
    if (!callFromDestructor) {
        callAfterTheExit();
    }
}

// Built before main, so destroyed after every exit hook of the library's (registered later).
struct CallsAtDestruction {
    CallsAtDestruction() = default;
    CallsAtDestruction(const CallsAtDestruction&) = delete;
    CallsAtDestruction& operator=(const CallsAtDestruction&) = delete;
    ~CallsAtDestruction() {
        if (callFromDestructor) {
            callAfterTheExit();
        }
    }
};

CallsAtDestruction callsAtDestruction;

bool setUp(const std::string& directory) {
    if (!programs::initializeIn(directory)) {
        return false;
    }
    server = new TessaronWebSocketServer(0, {});
    server->start();
    serverPort = server->getPort();

    const std::string offlineGraph = R"({"objectID": "g", "numberOfOutputs": 1,
        "nodes": [{"id": "quiet", "type": "Tessaron.Silence"}],
        "connections": [{"sourceNode": "quiet", "destinationNode": "outputNode"}]})";
    if (Tessaron::createEngine(TSAnyMap::jsonToMap(
                                   R"({"type": "Offline", "objectID": "off", "configuration": {"graph": )" +
                                   offlineGraph + R"(, "sampleRate": 1000, "maxNumberOfSecondsToRender": 0.1,
                                   "outputFiles": [{"filePath": "@output/render.wav", "numberOfChannels": 1}]}})"))
            .isError() ||
        Tessaron::createEngine({{"type", TSAny("Manual")},
                                {"objectID", TSAny("host")},
                                {"configuration",
                                 TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap::jsonToMap(recordingGraph))}})}})
            .isError()) {
        return false;
    }
    // "rolling" records a block, its spool made now: the library's sweep is registered from here on.
    std::vector<float> samples(480, 0.25f);
    const TSAnyMap block{{"numChannels", TSAny(1u)},
                         {"numFrames", TSAny(480u)},
                         {"sampleRate", TSAny(48000u)},
                         {"inputBuffer", TSAny(samples.data())}};
    return Tessaron::setValue("tessaron.host.g.rolling", "isRealTime", TSAny(false)).isSuccess() &&
           Tessaron::setValue("tessaron.host.g.rolling", "outputFilePath", TSAny("@output/rolling.wav")).isSuccess() &&
           Tessaron::callAction("tessaron.host.g.rolling", "start", {}).isSuccess() &&
           Tessaron::callAction("host", "process", block).isSuccess();
}

} // namespace

int main(int argc, char** argv) {
    const std::string how = argc == 4 ? argv[1] : "";
    const std::string from = argc == 4 ? argv[2] : "";
    if ((how != "return" && how != "exit" && how != "thread_exit" && how != "quick_exit") ||
        (from != "handler" && from != "destructor") || (how == "quick_exit" && from == "destructor")) {
        std::fprintf(stderr,
                     "usage: %s <return|exit|thread_exit|quick_exit> <handler|destructor> <directory>"
                     " (quick_exit runs no destructor)\n",
                     argv[0]);
        return 2;
    }
    callFromDestructor = from == "destructor";
    // Before the library makes any file, so that it runs after the library's own handlers.
    if (how == "quick_exit" ? std::at_quick_exit(callFromHandler) != 0 : std::atexit(callFromHandler) != 0) {
        return 2;
    }
    // None: the output is what the tests read, and the refused calls are logged at error level.
    Logger::setLogLevel(LogLevel::None);
    if (!setUp(argv[3])) {
        return 2;
    }
    if (how == "exit") {
        std::exit(0);
    }
    if (how == "quick_exit") {
        std::quick_exit(0);
    }
    if (how == "thread_exit") {
        std::thread([] { std::exit(0); }).join();
    }
    return 0;
}
