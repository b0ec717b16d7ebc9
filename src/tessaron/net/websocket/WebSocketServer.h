#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/HttpMethod.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"
#include "tessaron/net/http/Router.h"
#include "tessaron/net/websocket/WebSocketServerOptions.h"
#include "tessaron/net/websocket/WebSocketSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::websocket {

// An HTTP/1.1 server that upgrades requests to WebSocket connections (RFC 6455), over plain TCP
// or TLS 1.2. One request or one WebSocket conversation per connection; no keep-alive.
//
// It listens from construction (a port in use, an unresolvable host, an unreadable certificate
// or key, or a TLS library that cannot be loaded throws std::system_error there) and accepts from start until stop. One io thread of its
// own runs every connection: the session handler, route handlers, validators and every session
// callback run there and must not call stop, broadcast or getSession of the same server from
// the session handler (it runs under the session mutex). Nothing a peer sends ends more than its
// own connection: an exception thrown while serving a connection is logged and closes it.
//
// Threads: the owner (one thread at a time) calls the public operations; it sets the session
// handler, routes and validators before start, unguarded against concurrent change. broadcast
// may be called from any thread. From a callback on the io thread, stop only begins the stop (the
// io thread cannot join itself): the Close frames go out and the io thread ends, and the owner's
// next stop or the destruction joins it and ends the connections. Destroyed on
// the io thread, the server begins its stop and hands the join and the freeing of its state to the
// library's hand-off thread (DeferredWork), which finishes it once the io thread has ended (within
// about a second), also when the process exits meanwhile; the port is free only then.
class TESSARON_API WebSocketServer {
public:
    using SessionHandler = std::function<void(WebSocketSession& session)>;
    using PathValidator = std::function<bool(const std::string& path)>;
    // Sees the whole upgrade request; answering false refuses it with the response, which starts as
    // 403 "Forbidden" (body "403 Forbidden") and may be changed.
    using UpgradeValidator = std::function<bool(const http::HttpRequest& request, http::HttpResponse& refusal)>;

    // Plain TCP on every interface.
    explicit WebSocketServer(int port);
    // Plain TCP on the given host.
    WebSocketServer(const std::string& host, int port);
    // TLS on every interface.
    WebSocketServer(int port, const std::string& certificateChainFile, const std::string& privateKeyFile);
    // TLS on the given host.
    WebSocketServer(const std::string& host, int port, const std::string& certificateChainFile,
                    const std::string& privateKeyFile);
    explicit WebSocketServer(const WebSocketServerOptions& options);
    // stop, then every connection is released.
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Starts accepting on the io thread. Ignored while running and after stop: a stopped server
    // does not start again.
    void start();
    // Stops accepting, sends a Close frame with 1001 (going away) to every WebSocket connection
    // and closes plain HTTP ones, lets the io thread write the Close frames (for at most a
    // second), stops it and joins it; every connection then ends. Again, or without start, it
    // does nothing more. From the io thread it returns at once, once the Close frames are queued,
    // leaving the join to the owner (see Threads).
    void stop();
    // From construction until stop.
    bool isRunning() const;
    // The port bound (the system's choice when constructed with port 0).
    int getPort() const;
    // The address bound, as text: "127.0.0.1", or "0.0.0.0" for every IPv4 interface.
    std::string getAddress() const;
    // The address a host setting binds to: "" and "*" stand for "0.0.0.0".
    static std::string bindAddressOf(const std::string& host);

    // The session with that key (keys count from 0 in accept order), or none. A session must not
    // be kept past the server's destruction.
    std::shared_ptr<WebSocketSession> getSession(std::uint32_t sessionId) const;
    // Called on the io thread for every accepted connection, before it reads anything: the place
    // to set the session's callbacks.
    void setSessionHandler(SessionHandler handler);
    // A route for plain HTTP requests; pattern errors throw here (see Router). bodyCheck, when
    // given, answers from the head of every request with a body, before any of it is read: its
    // refusal is sent and what the client still sends is drained. A client that waits to send
    // its body (Expect: 100-continue) gets "100 Continue" when the route will read it, else the
    // final answer at once: the check's refusal, 404 when no route matches.
    void addRoute(http::HttpMethod method, const std::string& pattern, http::RouteHandler handler,
                  http::BodyCheck bodyCheck = {});
    // Refuses upgrades whose path it answers false for with 404 "Not Found". Connections accepted
    // afterwards use it.
    void setPathValidator(PathValidator validator);
    // Asked after the path validator; see UpgradeValidator. Connections accepted afterwards use it.
    void setUpgradeValidator(UpgradeValidator validator);
    // From now on a request (an upgrade too) is served only when its Host names this server (see
    // http::HostCheck: the address a connection arrived on with this port, loopback names on
    // loopback, and these names with any port); others get 421 "Misdirected Request". Before start.
    void checkHost(const std::vector<std::string>& names);
    // One message to every connection whose upgrade has completed; plain HTTP connections get
    // nothing.
    void broadcast(const std::vector<std::uint8_t>& payload, bool isText);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron::websocket
