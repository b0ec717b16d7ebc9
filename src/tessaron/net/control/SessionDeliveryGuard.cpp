#include "tessaron/net/control/SessionDeliveryGuard.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <span>
#include <utility>

namespace tessaron {

SessionDeliveryGuard::SessionDeliveryGuard(std::shared_ptr<websocket::WebSocketServerSession> session)
    : session(std::move(session)) {}

bool SessionDeliveryGuard::sendText(const std::string& text) {
    return deliver(text, false);
}

bool SessionDeliveryGuard::sendReply(std::string&& text) {
    const bool delivered = deliver(text, true);
    std::string().swap(text);
    return delivered;
}

// The text's bytes are encoded into frames where they lie: no copy of the message on the way.
bool SessionDeliveryGuard::deliver(std::string_view text, bool isReply) {
    const std::span<const std::uint8_t> payload(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::lock_guard<std::mutex> lock(mutex);
    if (!session) {
        return false;
    }
    if (isReply) {
        session->sendReply(payload, true);
    } else {
        session->sendUnasked(payload, true, websocket::maxFragmentSize);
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
