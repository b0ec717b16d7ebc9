#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tessaron {

namespace websocket {
class WebSocketServerSession;
}

// The path from a control session's JSON-RPC processor to its connection, shared by the
// processor's event callback (on the processor's notification thread, never an audio thread: the
// mutex and the copy here cost the audio path nothing) and the server. Sending happens only while the connection is registered; close ends that under the same
// mutex, so a notification is either sent before close returns or dropped, and never reaches a
// session being destroyed: the guard holds the session until close.
class SessionDeliveryGuard {
public:
    explicit SessionDeliveryGuard(std::shared_ptr<websocket::WebSocketServerSession> session);
    SessionDeliveryGuard(const SessionDeliveryGuard&) = delete;
    SessionDeliveryGuard& operator=(const SessionDeliveryGuard&) = delete;

    // One notification (a text message the client did not ask for); false once closed.
    bool sendText(const std::string& text);
    // The reply to one of the connection's commands (WebSocketServerSession::sendReply); false
    // once closed. The text is released once its frames are encoded: a reply can be tens of
    // megabytes, and its frames are a copy of their own.
    bool sendReply(std::string&& text);
    // Stops every later send and lets the session go (released outside the mutex).
    void close();

private:
    bool deliver(std::string_view text, bool isReply);

    std::mutex mutex;
    std::shared_ptr<websocket::WebSocketServerSession> session;
};

} // namespace tessaron
