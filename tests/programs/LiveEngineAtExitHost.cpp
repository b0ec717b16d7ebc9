// A host that returns from main with its engine still running: a listener of the engine's Timer
// reads a value through the facade at every tick, on the engine's own thread, while the process
// ends and its statics are destroyed. Or, in HandedOff mode, a host whose static destructor calls
// the facade after the main thread's thread_local objects have gone.
//
//   LiveEngineAtExitHost <mode> <temporary directory>
//
// Modes:
//   WebSocket  the engine serves a client of this host's (a thread that sends it audio blocks
//              until the process ends), so its graph runs on the server's io thread; a Recorder
//              of the graph is recording (into its spool, in the temporary directory).
//   Realtime   the engine's stream runs on the default audio devices (a JACK server, for the
//              tests).
//   HandedOff  the main thread runs a block of a Manual engine whose Timer's listener destroys
//              another engine (a deletion handed off from inside the block, through this thread's
//              deferred work), then returns; a static of this host's destroys a third engine at
//              exit, when glibc has already destroyed the main thread's thread_local objects.
//
// Returns from main once the listener has run 200 times (and the spool is there) and prints, in
// WebSocket mode, "spooled at the return: yes". Exits with 1 when that did not happen within 20 s,
// 2 when the engine could not be made. In HandedOff mode it returns after one block and prints
// "destroyed at exit: yes" from the static's destructor when that call succeeded.

#include "tessaron/core/LogLevel.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/Tessaron.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessaron;

// Not a std::string: the listener reads it while the statics go.
constexpr char timerURI[] = "tessaron.live.g.timer";

// input -> timer (a tick every block).
const char* const timedGraph = R"({"objectID": "g",
    "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})";
// input -> split -> timer, and -> recorder.
const char* const recordingGraph = R"({"objectID": "g",
    "nodes": [{"id": "split", "type": "Tessaron.BusSplitter", "config": {"numberOfOutputs": 2}},
              {"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}},
              {"id": "recorder", "type": "Tessaron.Recorder",
               "config": {"numberOfRecordedChannels": 1, "recordingSampleRate": 48000}}],
    "connections": [{"sourceNode": "inputNode", "destinationNode": "split"},
                    {"sourceNode": "split", "sourceBusIndex": 0, "destinationNode": "timer"},
                    {"sourceNode": "split", "sourceBusIndex": 1, "destinationNode": "recorder"}]})";

std::atomic<unsigned int> ticks{0};

bool sendAll(int socket, const void* bytes, std::size_t count) {
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t sent = ::send(socket, next, count, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        next += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

// A WebSocket client that sends blocks of 256 samples at about the real-time pace and drops
// the replies, until the process ends or the server closes.
void feed(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return;
    }
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!sendAll(socket, upgrade.data(), upgrade.size())) {
        return;
    }
    // A binary message of 256 floats, masked with a zero key as a client must mask.
    const std::vector<float> samples(256, 0.25f);
    const std::size_t payload = samples.size() * sizeof(float);
    std::vector<unsigned char> frame{0x82, 0x80 | 126, static_cast<unsigned char>(payload >> 8),
                                     static_cast<unsigned char>(payload & 0xFF), 0, 0, 0, 0};
    const std::size_t header = frame.size();
    frame.resize(header + payload);
    std::memcpy(frame.data() + header, samples.data(), payload);
    char replies[65536];
    for (;;) {
        if (!sendAll(socket, frame.data(), frame.size())) {
            return;
        }
        while (::recv(socket, replies, sizeof(replies), MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Made before main, so destroyed after every exit hook of the library's (registered later).
struct DestroyedAtExit {
    DestroyedAtExit() = default;
    DestroyedAtExit(const DestroyedAtExit&) = delete;
    DestroyedAtExit& operator=(const DestroyedAtExit&) = delete;
    ~DestroyedAtExit() {
        if (engineID != nullptr) {
            std::printf("destroyed at exit: %s\n", Tessaron::destroyEngine(engineID).isSuccess() ? "yes" : "no");
            std::fflush(stdout);
        }
    }
    const char* engineID = nullptr;
};

DestroyedAtExit destroyedAtExit;

bool createManualEngine(const char* engineID) {
    return Tessaron::createEngine({{"type", TSAny("Manual")},
                                   {"objectID", TSAny(engineID)},
                                   {"configuration", TSAny(TSAnyMap{{"graph", TSAny(TSAnyMap(timedGraph))}})}})
        .isSuccess();
}

// One block of the Manual engine "blocks" on this thread; its Timer's listener destroys the engine
// "other" from inside the block, which hands the deletion off. Then "last" is left to the static.
int handOffAndLeaveOneToTheExit() {
    if (!createManualEngine("blocks") || !createManualEngine("other") || !createManualEngine("last") ||
        Tessaron::addEventListener("tessaron.blocks.g.timer", "tick", [](const Event&) {
            if (ticks.fetch_add(1) == 0) {
                static_cast<void>(Tessaron::destroyEngine("other"));
            }
        }).isError()) {
        return 2;
    }
    std::vector<float> samples(256, 0.25f);
    const TSAnyMap block{{"numChannels", TSAny(1u)},
                         {"numFrames", TSAny(256u)},
                         {"sampleRate", TSAny(48000u)},
                         {"inputBuffer", TSAny(samples.data())}};
    if (Tessaron::callAction("blocks", "process", block).isError() || ticks.load() == 0) {
        return 1;
    }
    destroyedAtExit.engineID = "last";
    return 0;
}

bool spoolIsThere(const std::string& directory) {
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind("tmp_recording_", 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <WebSocket|Realtime|HandedOff> <temporary directory>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string directory = argv[2];
    const bool socket = mode == "WebSocket";
    // Errors only: the output is what the tests read.
    Logger::setLogLevel(LogLevel::Error);
    if (mode == "HandedOff") {
        if (Tessaron::initialize(TSAnyMap{{"tempDirPath", TSAny(directory)}}).isError()) {
            return 2;
        }
        return handOffAndLeaveOneToTheExit();
    }
    TSAnyMap configuration{{"graph", TSAny(TSAnyMap(socket ? recordingGraph : timedGraph))}};
    if (socket) {
        configuration.set("port", TSAny(0));
        configuration.set("sampleRate", TSAny(48000));
    }
    if (Tessaron::initialize(TSAnyMap{{"tempDirPath", TSAny(directory)}}).isError() ||
        Tessaron::createEngine({{"type", TSAny(mode)},
                                {"objectID", TSAny("live")},
                                {"configuration", TSAny(configuration)}})
            .isError() ||
        Tessaron::addEventListener(timerURI, "tick", [](const Event&) {
            static_cast<void>(Tessaron::getValue(timerURI, "interval"));
            ticks.fetch_add(1);
        }).isError() ||
        Tessaron::callAction("live", "start", {}).isError()) {
        return 2;
    }
    if (socket) {
        const Result<TSAny> port = Tessaron::getValue("live", "port");
        if (port.isError() || Tessaron::callAction("tessaron.live.g.recorder", "start", {}).isError()) {
            return 2;
        }
        std::thread(feed, TSAny::convert<int>(port.value())).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(ticks.load() >= 200 && (!socket || spoolIsThere(directory)))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (socket) {
        std::printf("spooled at the return: yes\n");
        std::fflush(stdout);
    }
    return 0;
}
