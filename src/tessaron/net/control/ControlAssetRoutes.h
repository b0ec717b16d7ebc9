#pragma once

#include "tessaron/net/http/CorsConfig.h"
#include "tessaron/net/http/FileServerConfig.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace tessaron {

class CommandThread;

namespace websocket {
class WebSocketServer;
}

// The control server's HTTP routes over the three asset directories: download (GET, HEAD) of
// "/assets/{type}/{filepath}", upload (POST, multipart) to "/assets/{type}", and their CORS
// preflights. The asset directory is resolved through the root action "resolveFilePath" on the
// command thread, never on the network thread: a handler defers its answer, and the command
// thread serves or stores the file and sends it. Files are served and stored inside their alias's
// own directory only (symbolic links followed). The uploads' files not yet in place hold at most
// maxPendingUploadBytes together.
class ControlAssetRoutes {
public:
    ControlAssetRoutes(CommandThread& commands, const std::unordered_set<std::string>& allowedOrigins,
                       std::uint32_t maxUploadSize, std::uint64_t maxPendingUploadBytes);

    // Adds the five routes, in dispatch order.
    void install(websocket::WebSocketServer& server) const;

private:
    CommandThread& commands;
    http::FileServerConfig fileConfig;
    http::CorsConfig corsConfig;
};

} // namespace tessaron
