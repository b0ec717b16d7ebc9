/*
 * Records, at each due Ping, the received count and whether anything waited for the peer. A late
 * Pong is then excused on minimumBytesSincePing received, or on progress while something waited.
 */
#include "tessaron/net/websocket/PingBacklog.h"

namespace tessaron::websocket {

bool PingBacklog::notePing(bool framesQueued, Counts counts, int socket) {
    progress.advanced(counts.taken, socket);
    receivedAtPing = counts.received;
    waitedAtPing = framesQueued || progress.unsentAtLastLook() > 0;
    return !framesQueued;
}

bool PingBacklog::excusesLatePong(bool framesQueued, Counts counts, int socket) {
    const bool taken = progress.advanced(counts.taken, socket);
    const bool sent = counts.received - receivedAtPing >= minimumBytesSincePing;
    return sent || (taken && (waitedAtPing || framesQueued || progress.unsentAtLastLook() > 0));
}

} // namespace tessaron::websocket
