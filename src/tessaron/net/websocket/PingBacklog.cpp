#include "tessaron/net/websocket/PingBacklog.h"

namespace tessaron::websocket {

bool PingBacklog::notePing(bool framesQueued, std::uint64_t bytesTaken, int socket) {
    progress.advanced(bytesTaken, socket);
    waitedAtPing = framesQueued || progress.unsentAtLastLook() > 0;
    return !framesQueued;
}

bool PingBacklog::excusesLatePong(bool framesQueued, std::uint64_t bytesTaken, int socket) {
    const bool taken = progress.advanced(bytesTaken, socket);
    return taken && (waitedAtPing || framesQueued || progress.unsentAtLastLook() > 0);
}

} // namespace tessaron::websocket
