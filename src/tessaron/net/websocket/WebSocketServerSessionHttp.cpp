// WebSocketServerSession: the request head, the opening handshake, request bodies and responses.

#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/net/http/ChunkedEncoding.h"
#include "tessaron/net/http/HttpDate.h"
#include "tessaron/net/websocket/WebSocketKeys.h"

#include <asio/io_context.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <istream>
#include <stdexcept>
#include <string_view>

namespace tessaron::websocket {
namespace {

// A refused request's unread bytes are drained for at most this long, and at most this many: a
// client that sends a body without waiting for our answer (curl above 1 MiB with "Expect:" off, a
// browser) reads the refusal only once it has sent what fits, and closing on unread bytes resets
// the connection, which discards the refusal. Reading and dropping costs no memory, and the time
// bounds what a peer can make us read.
constexpr std::chrono::milliseconds drainTime{2000};
constexpr std::size_t maxDrainedBytes = std::size_t{64} << 20;

// Methods whose requests mean nothing by a body: one that comes along is not read into memory.
bool takesNoBody(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

std::string_view bufferText(const asio::streambuf& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

} // namespace

std::vector<std::uint8_t> WebSocketServerSession::takeBytes(std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(readBuffer.data().data());
    std::vector<std::uint8_t> taken(bytes, bytes + count);
    readBuffer.consume(count);
    return taken;
}

void WebSocketServerSession::readRequestHead() {
    const std::string_view received = bufferText(readBuffer);
    // Empty lines before the request line are ignored (RFC 9112 2.2): they end no head.
    std::size_t start = 0;
    while (received.substr(start, 2) == "\r\n") {
        start += 2;
    }
    const std::size_t from = std::max(headSearchFrom, start);
    const std::size_t end = received.find("\r\n\r\n", from);
    // A head is framed by CR LF CR LF only, as the parser reads it: a line ended by LF alone is
    // refused at once rather than left waiting for an end that never comes.
    const std::string_view head = received.substr(0, end == std::string_view::npos ? received.size() : end + 4);
    for (std::size_t at = head.find('\n', from); at != std::string_view::npos; at = head.find('\n', at + 1)) {
        if (at == 0 || head[at - 1] != '\r') {
            networkLogger.warning(std::string(sessionPrefix) + "Bad request: a line ended by LF alone");
            refuseRequest(http::makePlainError(400, "Bad Request"));
            return;
        }
    }
    if (end != std::string_view::npos) {
        handleRequestHead(end + 4);
        return;
    }
    if (received.size() > maxRequestHeadSize) {
        // Without a line break so far, it is the request target that does not end.
        const bool targetTooLong = received.find('\n') == std::string_view::npos;
        refuseRequest(targetTooLong ? http::makeUriTooLongResponse()
                                    : http::makePlainError(431, "Request Header Fields Too Large"));
        return;
    }
    headSearchFrom = received.size() >= 3 ? received.size() - 3 : 0;
    auto self = shared_from_this();
    stream.asyncReadSome(readBuffer.prepare(4096), [self](const asio::error_code& error, std::size_t count) {
        self->guarded([&] {
            if (error) {
                if (!self->endedWithoutRequest(error)) {
                    self->handleError(error, "Handshake error");
                }
                return;
            }
            self->readBuffer.commit(count);
            self->readRequestHead();
        });
    });
}

void WebSocketServerSession::handleRequestHead(std::size_t headSize) {
    if (headSize > maxRequestHeadSize) {
        refuseRequest(http::makePlainError(431, "Request Header Fields Too Large"));
        return;
    }
    auto request = std::make_shared<http::HttpRequest>();
    try {
        std::istream head(&readBuffer);
        *request = http::parseHttpRequest(head);
    } catch (const std::exception& error) {
        // A Content-Length that is not a number or does not fit in 64 bits.
        networkLogger.warning(std::string(sessionPrefix) + "Bad request: " + logSafe(error.what()));
        refuseRequest(http::makePlainError(400, "Bad Request"));
        return;
    }
    if (request->version != "HTTP/1.1" && request->version != "HTTP/1.0") {
        networkLogger.warning(std::string(sessionPrefix) + "HTTP version not supported: " + logSafe(request->version));
        refuseRequest(http::makePlainError(505, "HTTP Version Not Supported"));
        return;
    }
    if (request->path.size() > maxRequestTargetLength) {
        refuseRequest(http::makeUriTooLongResponse());
        return;
    }
    // HTTP/1.1 requires Host (RFC 9112 3.2); only a 1.0 request may come without it.
    if (request->version != "HTTP/1.0" && !request->hasHeader("Host")) {
        networkLogger.warning(std::string(sessionPrefix) + "Bad request: no Host");
        refuseRequest(http::makePlainError(400, "Bad Request"));
        return;
    }
    if (!request->hasOnlyChunkedCoding()) {
        refuseRequest(http::makePlainError(501, "Not Implemented"));
        return;
    }
    if (settings.hostCheck) {
        asio::error_code error;
        const auto local = stream.socket().local_endpoint(error);
        if (error || !settings.hostCheck->allows(*request, local.address().to_string())) {
            networkLogger.warning(std::string(sessionPrefix) + "Request for another host refused: " +
                                  logSafe(request->getHeader("Host")));
            refuseRequest(http::makePlainError(421, "Misdirected Request"));
            return;
        }
    }
    if (http::isWebSocketUpgrade(*request)) {
        handleUpgrade(request);
    } else {
        handlePlainRequest(request);
    }
}

void WebSocketServerSession::refuseRequest(const http::HttpResponse& response) {
    requestHandled = true;
    drainBeforeClose = true;
    respond(response);
}

void WebSocketServerSession::handleUpgrade(const RequestPointer& request) {
    if (request->hasHeader("Sec-WebSocket-Protocol")) {
        networkLogger.trace(std::string(sessionPrefix) + "Requested protocols: " +
                            logSafe(request->getHeader("Sec-WebSocket-Protocol")));
    }
    if (!isValidWebSocketKey(request->getHeader("Sec-WebSocket-Key"))) {
        networkLogger.debug(std::string(sessionPrefix) + "WebSocket upgrade without a valid key: " + logSafe(request->path));
        refuseRequest(http::makePlainError(400, "Bad Request"));
        return;
    }
    if (request->getHeader("Sec-WebSocket-Version") != "13") {
        networkLogger.debug(std::string(sessionPrefix) + "WebSocket upgrade of another protocol version: " +
                            logSafe(request->path));
        http::HttpResponse refusal = http::makePlainError(426, "Upgrade Required");
        refusal.headers["Sec-WebSocket-Version"] = "13";
        refuseRequest(refusal);
        return;
    }
    if (settings.pathValidator && !settings.pathValidator(request->path)) {
        networkLogger.debug(std::string(sessionPrefix) + "WebSocket path rejected: " + logSafe(request->path));
        requestHandled = true;
        respond(http::makeNotFoundResponse());
        return;
    }
    if (settings.upgradeValidator) {
        http::HttpResponse refusal = http::makePlainError(403, "Forbidden");
        if (!settings.upgradeValidator(*request, refusal)) {
            networkLogger.debug(std::string(sessionPrefix) + "WebSocket upgrade refused: " + logSafe(request->path));
            requestHandled = true;
            respond(refusal);
            return;
        }
    }
    sendUpgradeResponse(*request);
}

namespace {

// What the kernel may hold of a WebSocket connection's bytes that it has not sent yet. Its send
// buffer grows to megabytes, seconds of a slow link: bounded here, a control frame queued between
// two fragments waits behind one write and this, so that a peer's keepalive holds. The bytes in
// flight are not counted, so a fast link keeps its pace.
constexpr int maxUnsentBytes = 65536;

void limitUnsentBytes(int socket) {
    ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &maxUnsentBytes, sizeof maxUnsentBytes);
}

} // namespace

void WebSocketServerSession::sendUpgradeResponse(const http::HttpRequest& request) {
    setId(request.path);
    auto response = std::make_shared<std::string>(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        computeAcceptKey(request.getHeader("Sec-WebSocket-Key")) + "\r\n\r\n");
    auto self = shared_from_this();
    writeWatched(asio::buffer(*response), [self, response](const asio::error_code& error, std::size_t) {
        self->guarded([&] {
            if (error) {
                self->handleError(error, "Handshake response error");
                return;
            }
            self->requestHandled = true;
            self->timer.cancel();
            limitUnsentBytes(self->stream.socket().native_handle());
            {
                std::lock_guard<std::mutex> lock(self->outgoingMutex);
                self->upgraded = true;
            }
            networkLogger.debug(std::string(sessionPrefix) + "WebSocket handshake successful for path: " +
                                logSafe(self->getId()));
            self->onOpen();
            self->startHeartbeat();
            self->watchMessages();
            self->readFrame();
        });
    });
}

void WebSocketServerSession::handlePlainRequest(const RequestPointer& request) {
    requestHandled = true;
    timer.cancel();
    // Holds the session, so that a handler may answer later from its body callbacks.
    request->sendResponse = [self = shared_from_this()](const http::HttpResponse& response) {
        const auto executor = self->stream.socket().get_executor();
        const auto* io = executor.target<asio::io_context::executor_type>();
        if (io != nullptr && io->running_in_this_thread()) {
            self->respond(response);
        } else {
            self->postToIo([self, response] { self->guarded([&] { self->respond(response); }); });
        }
    };
    // Weak: the request already holds the session through sendResponse.
    request->startBody = [weak = weak_from_this()](auto onChunk, auto onComplete) {
        if (auto self = weak.lock()) {
            self->postToIo([self, onChunk = std::move(onChunk), onComplete = std::move(onComplete)]() mutable {
                self->guarded([&] { self->startDeferredBody(std::move(onChunk), std::move(onComplete)); });
            });
        }
    };
    if (request->contentLength == 0 && !request->chunked) {
        answerRequest(request);
    } else if (takesNoBody(request->method)) {
        // Answered from the head; the body is read and dropped after the response, as a refused
        // one is, never held.
        drainBeforeClose = true;
        answerRequest(request);
    } else {
        continueWithBody(request);
    }
}

// The route's check answers from the head, before any of the body is read. A client that expects
// "100 Continue" holds its body back until the interim answer comes (curl waits a second for it
// on uploads over 1 MiB), or a final one tells it not to send the body.
void WebSocketServerSession::continueWithBody(const RequestPointer& request) {
    http::HttpResponse refusal;
    if (settings.bodyCheck && !settings.bodyCheck(*request, refusal)) {
        networkLogger.debug(std::string(sessionPrefix) + "Request body refused before it was read: " +
                            logSafe(request->method) + " " + logSafe(request->path));
        // A client that sends its body all the same still reads the refusal.
        drainBeforeClose = true;
        respond(refusal);
        return;
    }
    if (!request->expectsContinue()) {
        readBody(request);
        return;
    }
    static constexpr char continueResponse[] = "HTTP/1.1 100 Continue\r\n\r\n";
    auto self = shared_from_this();
    writeWatched(asio::buffer(continueResponse, sizeof(continueResponse) - 1),
                      [self, request](const asio::error_code& error, std::size_t) {
                          self->guarded([&] {
                              if (error) {
                                  networkLogger.error(std::string(sessionPrefix) + "HTTP response error: " +
                                                      error.message());
                                  self->closeConnection();
                                  return;
                              }
                              self->readBody(request);
                          });
                      });
}

http::HttpResponse WebSocketServerSession::handleHttpRequest(const http::HttpRequest& request) {
    if (networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug(std::string(sessionPrefix) + "Received HTTP request: " + logSafe(request.method) + " " +
                            logSafe(request.path));
    }
    http::HttpResponse response;
    if (settings.httpHandler) {
        settings.httpHandler(request, response);
    } else {
        response = http::makeNotFoundResponse();
    }
    return response;
}

void WebSocketServerSession::answerRequest(const RequestPointer& request) {
    const http::HttpResponse response = handleHttpRequest(*request);
    if (!request->responseDeferred) {
        request->sendResponse(response);
    }
}

void WebSocketServerSession::respond(const http::HttpResponse& response) {
    if (responseStarted) {
        networkLogger.warning(std::string(sessionPrefix) + "A second response to one request is ignored");
        return;
    }
    responseStarted = true;
    dropKeptBody();
    // Every response says when it was made (RFC 9110 6.6.1); a handler's own Date stays.
    http::HttpResponse dated = response;
    dated.headers.emplace("Date", http::formatHttpDate(std::chrono::system_clock::now()));
    if ((dated.statusCode == 421 || dated.statusCode == 403) && !dated.isStreaming()) {
        // Refusals say that the connection ends here (it does after every response).
        dated.headers["Connection"] = "close";
        sendWholeResponse(dated);
    } else if (dated.isStreaming() && dated.bodyLength) {
        sendSizedResponse(dated);
    } else if (dated.isStreaming()) {
        sendStreamingResponse(std::make_shared<http::HttpResponse>(std::move(dated)));
    } else {
        sendWholeResponse(dated);
    }
}

void WebSocketServerSession::sendWholeResponse(const http::HttpResponse& response) {
    writeLastAndClose(response.toBytes(), "HTTP response error: ", "HTTP response sent successfully");
}

void WebSocketServerSession::writeLastAndClose(std::vector<std::uint8_t> lastBytes, const char* failure,
                                               const char* success) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(lastBytes));
    auto self = shared_from_this();
    writeWatched(asio::buffer(*bytes), [self, bytes, failure, success](const asio::error_code& error,
                                                                           std::size_t) {
        self->guarded([&] {
            if (error) {
                networkLogger.error(std::string(sessionPrefix) + failure + error.message());
            } else {
                networkLogger.debug(std::string(sessionPrefix) + success);
            }
            self->closeAfterResponse();
        });
    });
}

void WebSocketServerSession::sendStreamingResponse(const std::shared_ptr<http::HttpResponse>& response) {
    auto head = std::make_shared<std::string>(response->serializeHead());
    auto self = shared_from_this();
    writeWatched(asio::buffer(*head), [self, head, response](const asio::error_code& error, std::size_t) {
        self->guarded([&] {
            if (error) {
                networkLogger.error(std::string(sessionPrefix) + "Failed to send streaming response headers: " +
                                    error.message());
                self->closeConnection();
                return;
            }
            networkLogger.debug(std::string(sessionPrefix) +
                                "Streaming response headers sent, starting chunk transmission");
            self->sendNextChunk(response);
        });
    });
}

void WebSocketServerSession::sendNextChunk(const std::shared_ptr<http::HttpResponse>& response) {
    // The piece goes out where it lies, between its chunk's head and CR LF: one piece of the body
    // in memory, not a second, encoded copy.
    struct Chunk {
        std::string head;
        std::vector<std::uint8_t> bytes;
    };
    auto chunk = std::make_shared<Chunk>();
    bool more = false;
    do {
        // An empty chunk would end the body: ask again while more is promised.
        chunk->bytes.clear();
        more = response->bodyProducer(chunk->bytes);
    } while (chunk->bytes.empty() && more);
    if (chunk->bytes.empty()) {
        sendFinalChunk();
        return;
    }
    chunk->head = http::encodeChunkHead(chunk->bytes.size());
    static constexpr char chunkEnd[] = "\r\n";
    const std::array<asio::const_buffer, 3> buffers{asio::buffer(chunk->head), asio::buffer(chunk->bytes),
                                                    asio::buffer(chunkEnd, 2)};
    auto self = shared_from_this();
    writeWatched(buffers, [self, chunk, response, more](const asio::error_code& error, std::size_t) {
        self->guarded([&] {
            if (error) {
                networkLogger.error(std::string(sessionPrefix) + "Failed to send chunk: " + error.message());
                self->closeConnection();
            } else if (more) {
                self->sendNextChunk(response);
            } else {
                self->sendFinalChunk();
            }
        });
    });
}

void WebSocketServerSession::sendFinalChunk() {
    writeLastAndClose(http::encodeFinalChunk(), "Failed to send final chunk: ",
                      "Streaming response completed successfully");
}

// The piece being written is the only part of the body in memory; its storage serves every piece.
struct WebSocketServerSession::SizedBody {
    decltype(http::HttpResponse::bodyProducer) producer;
    std::uint64_t remaining = 0;
    bool more = true;
    // Until written, with the first piece.
    std::string head;
    std::vector<std::uint8_t> piece;
};

void WebSocketServerSession::sendSizedResponse(const http::HttpResponse& response) {
    auto body = std::make_shared<SizedBody>();
    body->producer = response.bodyProducer;
    body->remaining = *response.bodyLength;
    body->head = response.serializeHead();
    sendNextPiece(body);
}

void WebSocketServerSession::sendNextPiece(const std::shared_ptr<SizedBody>& body) {
    if (body->head.empty() && body->remaining == 0) {
        networkLogger.debug(std::string(sessionPrefix) + "HTTP response sent successfully");
        closeAfterResponse();
        return;
    }
    body->piece.clear();
    while (body->remaining > 0 && body->piece.empty() && body->more) {
        body->more = body->producer(body->piece);
    }
    if (body->remaining > 0 && body->piece.empty()) {
        // The head promised more (a file that shrank): a shorter body would look complete.
        networkLogger.warning(std::string(sessionPrefix) + "HTTP response body ended " +
                              std::to_string(body->remaining) + " bytes short of its length; closing");
        closeConnection();
        return;
    }
    if (body->piece.size() > body->remaining) {
        body->piece.resize(static_cast<std::size_t>(body->remaining));  // a file that grew
    }
    body->remaining -= body->piece.size();
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(body->head), asio::buffer(body->piece)};
    auto self = shared_from_this();
    writeWatched(buffers, [self, body](const asio::error_code& error, std::size_t) {
        self->guarded([&] {
            if (error) {
                networkLogger.error(std::string(sessionPrefix) + "HTTP response error: " + error.message());
                self->closeConnection();
                return;
            }
            body->head.clear();
            self->sendNextPiece(body);
        });
    });
}

void WebSocketServerSession::closeAfterResponse() {
    // An answer that came while the body still arrives (a refusal decided on the command thread)
    // leaves its rest unread.
    drainBeforeClose = drainBeforeClose || bodyReadPending;
    if (!drainBeforeClose || !stream.isOpen()) {
        closeConnection();
        return;
    }
    // Closing with unread bytes would reset the connection and could discard the refusal before
    // the peer reads it: end our side, then read and drop what the peer still sends.
    stream.shutdownSending();
    timer.expires_after(drainTime);
    std::weak_ptr<WebSocketServerSession> weak = weak_from_this();
    timer.async_wait([weak](const asio::error_code& error) {
        auto self = weak.lock();
        if (!error && self && self->stream.isOpen()) {
            self->guarded([&] { self->closeConnection(); });
        }
    });
    if (bodyReadPending) {
        // One read at a time: the body's read under way goes on as the drain.
        readingBody = false;
        drainingBody = true;
        return;
    }
    drainAndClose(0);
}

void WebSocketServerSession::drainAndClose(std::size_t drained) {
    readBuffer.consume(readBuffer.size());
    auto self = shared_from_this();
    // Below TLS: the records are dropped unread.
    stream.socket().async_read_some(readBuffer.prepare(65536),
                                    [self, drained](const asio::error_code& error, std::size_t count) {
                                        self->guarded([&] {
                                            if (!self->stream.isOpen()) {
                                                return;
                                            }
                                            if (error || drained + count > maxDrainedBytes) {
                                                self->closeConnection();
                                                return;
                                            }
                                            self->readBuffer.commit(count);
                                            self->drainAndClose(drained + count);
                                        });
                                    });
}

} // namespace tessaron::websocket
