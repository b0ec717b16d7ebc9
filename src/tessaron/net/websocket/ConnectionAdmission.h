#pragma once

// Internal header: a WebSocketServer's own.

#include "tessaron/core/Export.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tessaron::websocket {

// How many connections a server holds, in total and per peer address: a crowd from one address
// cannot take the descriptors (and heartbeat threads) that others need.
//
// Threads: admit and release from any thread (the io thread accepts and removes, the owner's
// stop removes the rest), under a mutex of its own.
class TESSARON_API ConnectionAdmission {
public:
    enum class Verdict { Admitted, ServerFull, AddressFull };

    // 0 for either stands for its default (defaultMaxConnections, half of the total).
    ConnectionAdmission(std::size_t maxConnections, std::size_t maxPerAddress);

    Verdict admit(const std::string& address);
    // Once for each admitted connection, when it closes.
    void release(const std::string& address);
    std::size_t getMaxConnections() const { return maxConnections; }
    std::size_t getMaxPerAddress() const { return maxPerAddress; }

    // What fits the descriptors this process may open: each connection may hold two (its socket
    // and a file it uploads or downloads), 64 stay for the rest of the process, and at most 1,024
    // (each has a heartbeat thread). 480 under the common limit of 1,024.
    static std::size_t defaultMaxConnections();
    // Raises this process's soft descriptor limit to its hard limit, once per process; a failure
    // leaves the limit as it was.
    static void raiseDescriptorLimit();

private:
    const std::size_t maxConnections;
    const std::size_t maxPerAddress;
    std::mutex mutex;
    std::size_t total = 0;
    std::unordered_map<std::string, std::size_t> perAddress;
};

} // namespace tessaron::websocket
