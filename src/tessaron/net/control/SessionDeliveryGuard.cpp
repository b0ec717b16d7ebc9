#include "tessaron/net/control/SessionDeliveryGuard.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <utility>
#include <vector>

namespace tessaron {

SessionDeliveryGuard::SessionDeliveryGuard(std::shared_ptr<websocket::WebSocketServerSession> session)
    : session(std::move(session)) {}

bool SessionDeliveryGuard::sendText(const std::string& text) {
    return deliver(std::vector<std::uint8_t>(text.begin(), text.end()), false);
}

bool SessionDeliveryGuard::sendReply(std::string&& text) {
    std::vector<std::uint8_t> payload(text.begin(), text.end());
    std::string().swap(text);
    return deliver(std::move(payload), true);
}

bool SessionDeliveryGuard::deliver(std::vector<std::uint8_t> payload, bool isReply) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!session) {
        return false;
    }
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
