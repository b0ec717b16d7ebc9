#pragma once

#include "tessaron/core/Counter.h"
#include "tessaron/net/control/CommandThread.h"
#include "tessaron/net/control/ControlServerOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tessaron {

class SessionDeliveryGuard;
class TessaronJSONRPC;

namespace websocket {
class WebSocketServer;
class WebSocketServerSession;
class WebSocketSession;
} // namespace websocket

// The state behind TessaronWebSocketServer: the network server, its control sessions and the
// command thread.
//
// Threads. The network thread runs the connection callbacks and routes but never calls the
// facade: it queues every JSON-RPC command, the creation and removal of control sessions and the
// asset routes' work on the command thread, which runs each connection's in arrival order, the
// connections in turn, while the network thread keeps reading and answering pings; a connection
// with CommandThread::maxQueuedTasks commands waiting has no more read (its Pings and Close still
// are) until they are half done, and its next command waits while its replies fill its session's
// queue (CommandThread::createQueue), which replies never overflow: only notifications can. The
// commands of one read are handed over together with one wake-up, and their replies are written
// from the command thread when the socket takes them, so that neither thread wakes the other once
// per command; no reply waits for the commands after it. Once a connection has closed (or
// failed), its waiting commands are dropped: only the one running finishes, and a destroyEngine,
// which only frees, still runs, as does the creation of its session, which that command needs;
// then its session is removed. rpcSessions is touched only on the command thread, and by stop once that thread has
// ended. Each control session's replies and notifications go through its SessionDeliveryGuard,
// which the network thread closes as soon as the connection ends. start, stop and destruction come from the host, never at the same time.
class TessaronServer {
public:
    // Binds at once; a port that cannot be bound throws std::system_error, an allowed origin that
    // names no origin std::invalid_argument (http::serializeOrigins).
    TessaronServer(int port, const std::unordered_set<std::string>& allowedOrigins,
                   const ControlServerOptions& options);
    // stop, when running (without the warning stop gives a server that is not).
    ~TessaronServer();
    TessaronServer(const TessaronServer&) = delete;
    TessaronServer& operator=(const TessaronServer&) = delete;

    // A start after stop binds a new network server the same way; when that fails it logs an
    // error and stays stopped.
    void start();
    void stop();
    bool isRunning() const;
    // The port bound (the system's choice for port 0), or the configured port while none is.
    int getPort() const;

private:
    struct RpcSession {
        std::unique_ptr<TessaronJSONRPC> processor;
        std::shared_ptr<SessionDeliveryGuard> guard;
    };

    std::unique_ptr<websocket::WebSocketServer> createNetworkServer();

    using CommandQueue = std::shared_ptr<CommandThread::Queue>;

    // Network thread.
    void onSessionStarted(websocket::WebSocketSession& session);
    void onSessionOpen(std::uint32_t sessionID, const CommandQueue& queue, websocket::WebSocketSession& session);
    void onSessionMessage(std::uint32_t sessionID, const CommandQueue& queue,
                          websocket::WebSocketServerSession& session, std::vector<std::uint8_t>& payload,
                          bool isText);
    void onSessionClose(std::uint32_t sessionID, const CommandQueue& queue);
    void onSessionError(std::uint32_t sessionID, const CommandQueue& queue, const std::string& message);
    void detachGuard(std::uint32_t sessionID);

    // Command thread.
    void createRpcSession(std::uint32_t sessionID, const std::shared_ptr<SessionDeliveryGuard>& guard);
    void processMessage(std::uint32_t sessionID, std::string_view command);
    void refuseBinaryMessage(std::uint32_t sessionID);
    void removeRpcSession(std::uint32_t sessionID);

    const int port;
    const std::unordered_set<std::string> allowedOrigins;
    const ControlServerOptions options;
    bool running = false;
    // The address the network server is bound to, which bounds where its clients' listeners bind.
    // Written while the command thread, which reads it, does not run.
    std::string listenAddress;
    // Declared before the network server, so that it outlives it.
    CommandThread commands;
    std::unique_ptr<websocket::WebSocketServer> server;
    Counter sessionCounter;
    std::map<std::uint32_t, RpcSession> rpcSessions;
    // The guards of open connections: the network thread adds and closes them, stop closes all.
    std::mutex guardsMutex;
    std::map<std::uint32_t, std::shared_ptr<SessionDeliveryGuard>> guards;
};

} // namespace tessaron
