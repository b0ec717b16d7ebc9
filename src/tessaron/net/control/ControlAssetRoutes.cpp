#include "tessaron/net/control/ControlAssetRoutes.h"

#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/net/control/CommandThread.h"
#include "tessaron/net/http/Cors.h"
#include "tessaron/net/http/FileUpload.h"
#include "tessaron/net/http/HttpMethod.h"
#include "tessaron/net/http/HttpResponse.h"
#include "tessaron/net/http/StaticFileServer.h"
#include "tessaron/net/websocket/WebSocketServer.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"
#include "tessaron/sdk/AssetsManager.h"
#include "tessaron/sdk/Tessaron.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tessaron {
namespace {

constexpr char downloadPattern[] = "/assets/{type:system|user|output}/{filepath:.+}";
constexpr char uploadPattern[] = "/assets/{type:system|user|output}";

using RequestPointer = std::shared_ptr<http::HttpRequest>;

// "@type/..." through the root, as any client would resolve it. Command thread only.
Result<std::string> resolveAssetPath(const std::string& path) {
    TSAnyMap parameters;
    parameters["path"] = TSAny(path);
    const Result<TSAny> resolved = Tessaron::callAction("tessaron", "resolveFilePath", parameters);
    if (resolved.isError()) {
        return makeErrorResult<std::string>(resolved.error().message);
    }
    return makeSuccessResult<std::string>(TSAny::convert<std::string>(resolved.value()));
}

void answerPlain(http::HttpResponse& response, std::int32_t status, const std::string& reason, const std::string& text) {
    response = http::HttpResponse();
    response.statusCode = status;
    response.statusMessage = reason;
    response.headers["Content-Type"] = "text/plain";
    response.body.assign(text.begin(), text.end());
}

void serveAsset(const http::HttpRequest& request, const std::string& type, const std::string& filepath,
                http::FileServerConfig config, http::HttpResponse& response) {
    const std::string logged = logSafe("@" + type + "/" + filepath);
    const std::string failure = "[TessaronServer] Failed to serve file: " + logged;
    const Result<std::string> directory = resolveAssetPath("@" + type + "/");
    if (directory.isError()) {
        Logger::warning(failure);
        answerPlain(response, 500, "Internal Server Error", directory.error().message);
        return;
    }
    // The router has decoded the path: "..", "%2F" pieces and NUL bytes arrive here as text. The
    // file server confines it once, links followed, and opens the very path it checked.
    config.rootDirectory = directory.value();
    if (http::serveStaticFile(request, filepath, config, response)) {
        Logger::info("[TessaronServer] Served file: " + logged);
    } else {
        Logger::warning(failure);
    }
}

// Answers a refusal with CORS; a started upload answers itself when it ends (without CORS).
void storeUpload(http::HttpRequest& request, const std::string& type, http::FileServerConfig config,
                 const http::CorsConfig& cors) {
    const std::string failure = "[TessaronServer] Failed to receive file upload to: @" + type;
    http::HttpResponse response;
    const Result<std::string> directory = resolveAssetPath("@" + type + "/");
    bool accepted = false;
    if (directory.isError()) {
        answerPlain(response, 500, "Internal Server Error", directory.error().message);
    } else {
        config.uploadDirectory = directory.value();
        accepted = http::handleFileUpload(request, "/", config, response);
    }
    if (accepted) {
        Logger::info("[TessaronServer] Received file upload to: @" + type);
    } else {
        Logger::warning(failure);
    }
    if (accepted && request.onBodyChunk) {
        return;
    }
    http::applyCors(cors, request, response);
    request.sendResponse(response);
}

// An upload changes what the server serves, and a browser posts it from a page of any site
// without asking first: one from an origin not allowed is refused (403), by the rule of the
// WebSocket upgrade, before anything is read or stored.
bool refuseForeignOrigin(const http::HttpRequest& request, const http::CorsConfig& cors,
                         http::HttpResponse& refusal) {
    if (http::isOriginAllowed(cors.allowedOrigins, request)) {
        return false;
    }
    Logger::warning("[TessaronServer] Upload refused for origin: " + logSafe(request.getHeader("Origin")));
    refusal = http::makePlainError(403, "Forbidden");
    return true;
}

// The request outlives the handler's return only as this copy, which takes the body over (held
// once); the connection answers it when the command thread calls its sendResponse.
RequestPointer deferAnswer(const http::HttpRequest& request) {
    request.responseDeferred = true;
    std::vector<std::uint8_t> body = std::move(request.body);
    request.body.clear();
    auto copy = std::make_shared<http::HttpRequest>(request);
    copy->body = std::move(body);
    return copy;
}

} // namespace

ControlAssetRoutes::ControlAssetRoutes(CommandThread& commands, const std::unordered_set<std::string>& allowedOrigins,
                                       std::uint32_t maxUploadSize, std::uint64_t maxPendingUploadBytes)
    : commands(commands) {
    // What the session reads whole, and what a command may download: one limit for both roads.
    static_assert(AssetsManager::maxCommandDownloadSize == websocket::maxWholeBodySize);
    fileConfig.maxFileSize = websocket::maxWholeBodySize;
    fileConfig.chunkSize = 1048576;
    fileConfig.enableUploads = true;
    fileConfig.uniqueFilenames = true;
    fileConfig.allowOverwrite = false;
    fileConfig.maxUploadSize = maxUploadSize;
    fileConfig.pendingUploads = std::make_shared<ByteBudget>(maxPendingUploadBytes);
    corsConfig.allowedOrigins = allowedOrigins;
}

void ControlAssetRoutes::install(websocket::WebSocketServer& server) const {
    CommandThread* const thread = &commands;
    const auto download = [thread, config = fileConfig, cors = corsConfig](
                              const http::HttpRequest& request, http::HttpResponse&, const http::RouteParams& params) {
        thread->post([request = deferAnswer(request), type = params.at("type"), filepath = params.at("filepath"),
                      config, cors] {
            http::HttpResponse response;
            serveAsset(*request, type, filepath, config, response);
            http::applyCors(cors, *request, response);
            request->sendResponse(response);
        });
    };
    server.addRoute(http::HttpMethod::GET, downloadPattern, download);
    server.addRoute(http::HttpMethod::HEAD, downloadPattern, download);

    server.addRoute(http::HttpMethod::POST, uploadPattern,
                    [thread, config = fileConfig, cors = corsConfig](const http::HttpRequest& request,
                                                                     http::HttpResponse& response,
                                                                     const http::RouteParams& params) {
                        // Requests with a body met the check below already.
                        if (refuseForeignOrigin(request, cors, response)) {
                            return;
                        }
                        const bool whole = !request.body.empty() || (request.contentLength == 0 && !request.chunked);
                        RequestPointer head = deferAnswer(request);
                        const std::string type = params.at("type");
                        if (whole) {
                            thread->post([head, type, config, cors] { storeUpload(*head, type, config, cors); });
                            return;
                        }
                        // The body is still on the wire: the connection keeps what comes, within the
                        // server's memory total, until the command thread has said where it goes.
                        request.bodyDeferred = true;
                        thread->post([head, type, config, cors] {
                            storeUpload(*head, type, config, cors);
                            if (head->onBodyChunk) {
                                head->startBody(head->onBodyChunk, head->onBodyComplete);
                            }
                        });
                    },
                    // Asked from the head, before the body is read: a client waiting to send it
                    // learns at once of what the head refuses.
                    [config = fileConfig, cors = corsConfig](const http::HttpRequest& head, http::HttpResponse& refusal,
                                                             const http::RouteParams& params) {
                        if (refuseForeignOrigin(head, cors, refusal)) {
                            return false;
                        }
                        if (http::checkUploadHead(head, config, refusal)) {
                            return true;
                        }
                        Logger::warning("[TessaronServer] Failed to receive file upload to: @" + params.at("type"));
                        http::applyCors(cors, head, refusal);
                        return false;
                    });

    const auto addPreflight = [&server, this](const std::string& pattern, const std::string& methods) {
        http::CorsConfig preflight = corsConfig;
        preflight.allowedMethods = methods;
        server.addRoute(http::HttpMethod::OPTIONS, pattern,
                        [preflight](const http::HttpRequest& request, http::HttpResponse& response,
                                    const http::RouteParams&) { http::applyCors(preflight, request, response); });
    };
    addPreflight(downloadPattern, "GET, HEAD, OPTIONS");
    addPreflight(uploadPattern, "POST, OPTIONS");
}

} // namespace tessaron
