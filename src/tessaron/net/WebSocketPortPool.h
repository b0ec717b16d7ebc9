#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace tessaron {

// The TCP ports that WebSocket audio engines take when their configuration names none. A port is
// "known" once it has been added and stays known for good; it is "available" while no engine holds
// it. Every operation takes the pool's mutex, so engines may come and go on any thread.
class TESSARON_API WebSocketPortPool {
public:
    // The process-wide pool the engines share (empty until the first engine fills it); never
    // destroyed.
    static WebSocketPortPool& getInstance();

    WebSocketPortPool();
    ~WebSocketPortPool();
    WebSocketPortPool(const WebSocketPortPool&) = delete;
    WebSocketPortPool& operator=(const WebSocketPortPool&) = delete;

    // Adds minPort..maxPort; ports not known before become available. Throws std::invalid_argument
    // "min_port must be <= max_port" when minPort > maxPort.
    void addRange(std::uint16_t minPort, std::uint16_t maxPort);
    // False (nothing changed) when the port is known already.
    bool addPort(std::uint16_t port);
    // The smallest available port, no longer available; nothing when none is left.
    std::optional<std::uint16_t> acquirePort();
    // False for a port the pool never knew and for one that is available already.
    bool releasePort(std::uint16_t port);
    std::size_t getAvailableCount() const;
    std::size_t getTotalCount() const;

private:
    mutable std::mutex mutex;
    std::set<std::uint16_t> available;
    std::set<std::uint16_t> known;
};

} // namespace tessaron
