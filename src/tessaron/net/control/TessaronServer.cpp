#include "tessaron/net/control/TessaronServer.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/net/OriginCheck.h"
#include "tessaron/net/control/ControlAssetRoutes.h"
#include "tessaron/net/control/SessionDeliveryGuard.h"
#include "tessaron/net/http/Cors.h"
#include "tessaron/net/http/HostCheck.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"
#include "tessaron/sdk/TessaronJSONRPC.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <string_view>
#include <utility>

namespace tessaron {
namespace {

// A page destroys its engine as it goes (pagehide) and closes at once: that command still runs
// once the connection has gone, as it only frees. Read only from short texts that name it.
bool destroysAnEngine(const std::vector<std::uint8_t>& payload) {
    constexpr std::size_t longest = 4096;
    const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
    if (text.size() > longest || text.find("destroyEngine") == std::string_view::npos) {
        return false;
    }
    const nlohmann::json command = nlohmann::json::parse(text, nullptr, false);
    if (!command.is_object()) {
        return false;
    }
    const auto field = [](const nlohmann::json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto params = command.find("params");
    return field(command, "method") == "callAction" && params != command.end() && params->is_object() &&
           field(*params, "actionName") == "destroyEngine";
}

} // namespace
TessaronServer::TessaronServer(int port, const std::unordered_set<std::string>& allowedOrigins,
                               const ControlServerOptions& options)
    : port(port), allowedOrigins(http::serializeOrigins(allowedOrigins)), options(options),
      server(createNetworkServer()) {}

TessaronServer::~TessaronServer() {
    // A host that stopped the server has nothing to be warned about here.
    if (running) {
        stop();
    }
    commands.stop();
    server.reset();
}

std::unique_ptr<websocket::WebSocketServer> TessaronServer::createNetworkServer() {
    websocket::WebSocketServerOptions serverOptions;
    serverOptions.host = options.bindHost;
    serverOptions.port = port;
    serverOptions.maxMessageSize = options.maxCommandSize;
    serverOptions.maxConnections = options.maxConnections;
    serverOptions.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    serverOptions.maxBufferedBytes = options.maxBufferedBytes;
    auto created = std::make_unique<websocket::WebSocketServer>(serverOptions);
    listenAddress = created->getAddress();
    created->setSessionHandler([this](websocket::WebSocketSession& session) { onSessionStarted(session); });
    OriginCheck::refuseForeignUpgrades(*created, allowedOrigins, "[TessaronServer]");
    std::vector<std::string> hostNames = options.hostNames;
    for (const std::string& origin : allowedOrigins) {
        hostNames.push_back(http::HostCheck::hostOfOrigin(origin));
    }
    created->checkHost(hostNames);
    ControlAssetRoutes(commands, allowedOrigins, options.maxUploadSize, options.maxPendingUploadBytes).install(*created);
    return created;
}

void TessaronServer::start() {
    if (running) {
        Logger::warning("[TessaronServer] WebSocket server is already running.");
        return;
    }
    if (!server) {
        // A stopped network server does not start again.
        try {
            server = createNetworkServer();
        } catch (const std::exception& exception) {
            Logger::error("[TessaronServer] Could not start WebSocket server on port " + std::to_string(port) + ": " +
                          exception.what());
            return;
        }
    }
    commands.start();
    server->start();
    running = true;
    Logger::info("[TessaronServer] WebSocket server started on port " + std::to_string(server->getPort()));
}

void TessaronServer::stop() {
    if (!running) {
        Logger::warning("[TessaronServer] WebSocket server is not running.");
        return;
    }
    server->stop();
    {
        std::lock_guard<std::mutex> lock(guardsMutex);
        for (auto& entry : guards) {
            entry.second->close();
        }
        guards.clear();
    }
    // The command running now finishes; queued ones are dropped with their connections.
    commands.stop();
    while (!rpcSessions.empty()) {
        removeRpcSession(rpcSessions.begin()->first);
    }
    server.reset();
    running = false;
    Logger::info("[TessaronServer] WebSocket server stopped.");
}

bool TessaronServer::isRunning() const {
    return running;
}

int TessaronServer::getPort() const {
    return server ? server->getPort() : port;
}

void TessaronServer::onSessionStarted(websocket::WebSocketSession& session) {
    Logger::debug("[TessaronServer] New server session started.");
    const std::uint32_t sessionID = sessionCounter.getNext();
    auto& serverSession = dynamic_cast<websocket::WebSocketServerSession&>(session);
    // The commands of one read reach the command thread with one wake-up.
    serverSession.setAfterReading([this] { commands.releaseHeld(); });
    // The session owns these callbacks and they own its queue, which holds the session only
    // weakly.
    auto queue = commands.createQueue(serverSession);
    session.setOnOpen([this, sessionID, queue, &session] { onSessionOpen(sessionID, queue, session); });
    session.setOnClose([this, sessionID, queue] { onSessionClose(sessionID, queue); });
    session.setOnMessage([this, sessionID, queue, &serverSession](std::vector<std::uint8_t>& payload, bool isText) {
        onSessionMessage(sessionID, queue, serverSession, payload, isText);
    });
    session.setOnError([this, sessionID, queue](const std::string& message) {
        onSessionError(sessionID, queue, message);
    });
}

void TessaronServer::onSessionOpen(std::uint32_t sessionID, const CommandQueue& queue,
                                   websocket::WebSocketSession& session) {
    Logger::debug("[TessaronServer] session onOpen");
    // Every session of a WebSocketServer is a WebSocketServerSession, owned by shared pointers.
    auto& serverSession = dynamic_cast<websocket::WebSocketServerSession&>(session);
    auto guard = std::make_shared<SessionDeliveryGuard>(serverSession.shared_from_this());
    {
        std::lock_guard<std::mutex> lock(guardsMutex);
        guards[sessionID] = guard;
    }
    // Kept like a destroyEngine, which needs the session: a page that sends one in the same write
    // as its Close can leave before the busy thread has come to its connection.
    commands.post(queue, [this, sessionID, guard] { createRpcSession(sessionID, guard); }, 0, true);
}

void TessaronServer::onSessionMessage(std::uint32_t sessionID, const CommandQueue& queue,
                                      websocket::WebSocketServerSession& session, std::vector<std::uint8_t>& payload,
                                      bool isText) {
    if (!isText) {
        // Dropped at once; its refusal keeps its place among the replies.
        if (commands.postHeld(queue, [this, sessionID] { refuseBinaryMessage(sessionID); })) {
            session.holdReading();
        }
        return;
    }
    // At its cap the connection is read no further until the command thread has caught up. The
    // command is read from the message itself: a copy of megabytes would stall this thread. Its
    // bytes stay counted in the server's memory total until the task is done with them, so that
    // commands waiting for a busy thread hold what the total allows.
    const std::size_t size = payload.size();
    const bool keep = destroysAnEngine(payload);
    if (commands.postHeld(
            queue,
            [this, sessionID, text = std::move(payload), room = session.keepMessageRoom()] {
                processMessage(sessionID, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
            },
            size, keep)) {
        session.holdReading();
    }
}

void TessaronServer::onSessionClose(std::uint32_t sessionID, const CommandQueue& queue) {
    Logger::debug("[TessaronServer] session onClose");
    detachGuard(sessionID);
    // Its waiting commands would run for nobody; those that destroy an engine still free it.
    commands.closeQueue(queue, [this, sessionID] { removeRpcSession(sessionID); });
}

void TessaronServer::onSessionError(std::uint32_t sessionID, const CommandQueue& queue, const std::string& message) {
    Logger::error("[TessaronServer] session onError: " + logSafe(message));
    detachGuard(sessionID);
    commands.closeQueue(queue, [this, sessionID] { removeRpcSession(sessionID); });
}

void TessaronServer::detachGuard(std::uint32_t sessionID) {
    std::shared_ptr<SessionDeliveryGuard> guard;
    {
        std::lock_guard<std::mutex> lock(guardsMutex);
        const auto found = guards.find(sessionID);
        if (found == guards.end()) {
            return;
        }
        guard = std::move(found->second);
        guards.erase(found);
    }
    guard->close();
}

void TessaronServer::createRpcSession(std::uint32_t sessionID, const std::shared_ptr<SessionDeliveryGuard>& guard) {
    Logger::debug("[TessaronServer] Creating new rpc session.");
    RpcSession session{std::make_unique<TessaronJSONRPC>(TessaronJSONRPC::CommandSource::Network, listenAddress),
                       guard};
    // The callback owns the guard: clearing the callback does not wait for a notification in flight.
    session.processor->setEventCallback([guard](const std::string& notification) { guard->sendText(notification); });
    rpcSessions[sessionID] = std::move(session);
    Logger::debug("[TessaronServer] Number of rpc sessions: " + std::to_string(rpcSessions.size()));
}

void TessaronServer::processMessage(std::uint32_t sessionID, std::string_view command) {
    const auto found = rpcSessions.find(sessionID);
    if (found == rpcSessions.end()) {
        Logger::warning("[TessaronServer] message received for unknown session ID: " + std::to_string(sessionID));
        return;
    }
    if (Logger::isEnabled(LogLevel::Debug)) {
        Logger::debug("[TessaronServer] session onMessage: " + logSafe(command));
    }
    std::string response = found->second.processor->processCommand(command);
    found->second.guard->sendReply(std::move(response));
}

void TessaronServer::refuseBinaryMessage(std::uint32_t sessionID) {
    const auto found = rpcSessions.find(sessionID);
    if (found == rpcSessions.end()) {
        return;
    }
    Logger::warning("[TessaronServer] Binary message refused: a command is a text message.");
    found->second.guard->sendReply(
        R"({"error":{"message":"Binary message refused: a command is a JSON-RPC text message."},"jsonrpc":"2.0"})");
}

void TessaronServer::removeRpcSession(std::uint32_t sessionID) {
    const auto found = rpcSessions.find(sessionID);
    if (found == rpcSessions.end()) {
        return;
    }
    Logger::debug("[TessaronServer] Removing rpc session.");
    found->second.guard->close();
    found->second.processor->clearEventCallback();
    rpcSessions.erase(found);
    Logger::debug("[TessaronServer] Number of rpc sessions: " + std::to_string(rpcSessions.size()));
}

} // namespace tessaron
