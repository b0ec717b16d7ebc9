#pragma once

#include "tessaron/core/Export.h"
// networkLogger, where the connections' warnings and errors go.
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/control/ControlServerOptions.h"

#include <memory>
#include <string>
#include <unordered_set>

namespace tessaron {

class TessaronServer;

// The control server: remote clients drive the SDK through it. On one TCP port it serves
// WebSocket connections, each a control session whose text messages are JSON-RPC commands
// answered by a TessaronJSONRPC of its own (with the events its client listens to sent as
// notifications; a binary message is answered with an error, in its place among the replies), and
// the HTTP asset routes: GET and HEAD "/assets/{system|user|output}/<path>",
// POST (multipart upload) "/assets/{system|user|output}", with CORS answers for allowedOrigins.
// The SDK must be initialised for the asset routes to work.
//
// Whoever reaches the server controls the SDK and its asset files: it listens on 127.0.0.1 unless
// the options name another host, and refuses (403) a WebSocket upgrade or an upload whose Origin
// header is not among allowedOrigins ("*" allows every origin but "null", which must be listed;
// requests without Origin are let in), an upload before its body is read, and answers 421 to a
// request whose Host header does not name it (ControlServerOptions::hostNames). Listeners its
// clients' commands open bind only where the server itself is reached (a loopback address or its
// own). What goes wrong with a connection (a peer timed out or refused) is logged to
// networkLogger, which logs nowhere until the host gives it a destination; a peer that leaves
// without a Close (an end or a reset) is one line there at info level.
// Commands run one at a time on a command thread of the server's own, each connection's in
// arrival order and the connections in turn; each holds the process-wide control lock. The asset
// routes' requests wait their turn there too (it resolves their directories): an upload that
// comes during a long command is kept within half of maxBufferedBytes, its connection read no
// further once that is full, until its turn for room comes or the command thread takes it.
class TESSARON_API TessaronWebSocketServer {
public:
    // Binds and listens at once (port 0: the system chooses, getPort tells); a port that cannot
    // be bound throws std::system_error. The allowed origins are compared as a browser writes an
    // origin (http::serializeOrigin: "HTTP://Host:80/" allows "http://host"); an entry that names
    // no origin (with a path, a query, no scheme) throws std::invalid_argument saying which and why.
    TessaronWebSocketServer(int port, const std::unordered_set<std::string>& allowedOrigins);
    TessaronWebSocketServer(int port, const std::unordered_set<std::string>& allowedOrigins,
                            const ControlServerOptions& options);
    ~TessaronWebSocketServer();
    TessaronWebSocketServer(const TessaronWebSocketServer&) = delete;
    TessaronWebSocketServer& operator=(const TessaronWebSocketServer&) = delete;

    // Starting twice, or stopping a server that does not run, only logs a warning. stop closes
    // every connection and removes every control session with its listeners; a later start binds
    // the port again.
    void start() const;
    void stop() const;
    bool isRunning() const;
    int getPort() const;

private:
    std::unique_ptr<TessaronServer> server;
};

} // namespace tessaron
