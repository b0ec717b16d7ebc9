#include "tessaron/net/websocket/PeerProgress.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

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
    taken = bytesTaken;
    unsent = nowUnsent;
    return moved;
}

} // namespace tessaron::websocket
