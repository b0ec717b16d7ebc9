/*
 * Keeps a process-wide pool of ports for WebSocket servers under one mutex. known records every
 * port ever added and available the ones not handed out, so only added ports can be acquired and
 * released.
 */
#include "tessaron/net/WebSocketPortPool.h"

#include <stdexcept>

namespace tessaron {

WebSocketPortPool& WebSocketPortPool::getInstance() {
    // Never destroyed: a thread a host leaves running may make or destroy an engine while the
    // process exits.
    static auto* const pool = new WebSocketPortPool;
    return *pool;
}

WebSocketPortPool::WebSocketPortPool() = default;

WebSocketPortPool::~WebSocketPortPool() = default;

void WebSocketPortPool::addRange(std::uint16_t minPort, std::uint16_t maxPort) {
    // Checked before locking; an inverted range adds nothing.
    if (minPort > maxPort) {
        throw std::invalid_argument("min_port must be <= max_port");
    }
    const std::lock_guard<std::mutex> lock(mutex);
    // Counted in a wider type, so that a range ending at 65535 ends.
    for (std::uint32_t port = minPort; port <= maxPort; ++port) {
        // A port already known is skipped, so an overlapping range never makes an acquired port
        // available again.
        if (known.insert(static_cast<std::uint16_t>(port)).second) {
            available.insert(static_cast<std::uint16_t>(port));
        }
    }
}

bool WebSocketPortPool::addPort(std::uint16_t port) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!known.insert(port).second) {
        return false;
    }
    available.insert(port);
    return true;
}

std::optional<std::uint16_t> WebSocketPortPool::acquirePort() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (available.empty()) {
        return std::nullopt;
    }
    const std::uint16_t port = *available.begin();
    available.erase(available.begin());
    return port;
}

bool WebSocketPortPool::releasePort(std::uint16_t port) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (known.count(port) == 0) {
        return false;
    }
    // False for a port never added or one already available, so a repeated release changes
    // nothing.
    return available.insert(port).second;
}

std::size_t WebSocketPortPool::getAvailableCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return available.size();
}

std::size_t WebSocketPortPool::getTotalCount() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return known.size();
}

} // namespace tessaron
