#include "tessaron/net/control/SessionDeliveryGuard.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <utility>
#include <vector>

namespace tessaron {

SessionDeliveryGuard::SessionDeliveryGuard(std::shared_ptr<websocket::WebSocketServerSession> session)
    : session(std::move(session)) {}

bool SessionDeliveryGuard::sendText(const std::string& text) {
    return deliver(text, false);
}

bool SessionDeliveryGuard::sendReply(const std::string& text) {
    return deliver(text, true);
}

bool SessionDeliveryGuard::deliver(const std::string& text, bool isReply) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!session) {
        return false;
    }
    const std::vector<std::uint8_t> payload(text.begin(), text.end());
    if (isReply) {
        session->sendReply(payload, true);
    } else {
        session->send(payload, true, websocket::maxFragmentSize);
    }
    return true;
}

void SessionDeliveryGuard::close() {
    std::shared_ptr<websocket::WebSocketServerSession> released;
    std::lock_guard<std::mutex> lock(mutex);
    released.swap(session);
    // released goes after the lock guard (declared first, destroyed last).
}

} // namespace tessaron
