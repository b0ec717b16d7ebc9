#include "tessaron/net/control/SessionDeliveryGuard.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketSession.h"

#include <utility>
#include <vector>

namespace tessaron {

SessionDeliveryGuard::SessionDeliveryGuard(std::shared_ptr<websocket::WebSocketSession> session)
    : session(std::move(session)) {}

bool SessionDeliveryGuard::sendText(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!session) {
        return false;
    }
    session->send(std::vector<std::uint8_t>(text.begin(), text.end()), true, websocket::maxFragmentSize);
    return true;
}

void SessionDeliveryGuard::close() {
    std::shared_ptr<websocket::WebSocketSession> released;
    std::lock_guard<std::mutex> lock(mutex);
    released.swap(session);
    // released goes after the lock guard (declared first, destroyed last).
}

} // namespace tessaron
