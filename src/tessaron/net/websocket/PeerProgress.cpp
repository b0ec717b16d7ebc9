/*
 * Judges whether the peer takes bytes by comparing, at each look, the writer's count less the
 * socket's SIOCOUTQ backlog with the previous look's value. The last lookWindow gains are kept in
 * a ring, which sizes patience.
 */
#include "tessaron/net/websocket/PeerProgress.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>

namespace tessaron::websocket {

bool PeerProgress::advanced(std::uint64_t bytesTaken, int socket) {
    int waiting = 0;
    if (::ioctl(socket, SIOCOUTQ, &waiting) != 0 || waiting < 0) {
        // No progress is made up from a socket that cannot tell.
        return false;
    }
    const auto nowUnsent = static_cast<std::uint64_t>(waiting);
    // bytesTaken - nowUnsent > taken - unsent, without going below zero.
    const bool moved = bytesTaken + unsent > taken + nowUnsent;
    const std::uint64_t before = takenByPeer();
    taken = bytesTaken;
    unsent = nowUnsent;
    steps[nextStep] = moved ? takenByPeer() - before : 0;
    nextStep = (nextStep + 1) % steps.size();
    if (moved) {
        lastBurst = 0;
        for (const std::uint64_t step : steps) {
            lastBurst += step;
        }
    }
    return moved;
}

std::chrono::milliseconds PeerProgress::patience(std::chrono::milliseconds timeout) const {
    // Example: a 10 MB burst gives 400 s, clamped to five times the timeout.
    const auto burst = std::chrono::milliseconds(lastBurst * 1000 / slowLinkBytesPerSecond);
    return std::clamp(burst, timeout, timeout * 5);
}

} // namespace tessaron::websocket
