// WebSocketServerSession: request bodies, read whole or streamed to their handler, or kept for a
// handler set up later, within the server's memory total.

#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/net/http/ChunkedBodyDecoder.h"

#include <algorithm>
#include <string>

namespace tessaron::websocket {

// What a body holds, read whole or streamed, is taken from the budget as its bytes arrive, not by
// its declared length, and only while half of the budget stays free (holdArrived; a kept piece
// too, keepBodyPiece), so that bodies sent by slow peers, however many, leave messages half of the
// total: its length only chooses the road. One longer than maxWholeBodySize or than half the
// budget is streamed from the start, and one whose bytes find no room goes on streamed
// (continueStreamed), so that bodies read whole never wait for each other's room.
void WebSocketServerSession::readBody(const RequestPointer& request) {
    const std::uint64_t length = request->contentLength;
    if (request->chunked) {
        streamChunkedBody(request);
    } else if (length <= unbudgetedBytes || (length <= maxWholeBodySize && length <= bufferShare.getLimit() / 2)) {
        if (networkLogger.isEnabled(LogLevel::Debug)) {
            networkLogger.debug(std::string(sessionPrefix) + "A body of " + std::to_string(length) +
                                " bytes is read whole");
        }
        fillRequestBody(request);
    } else {
        if (length <= maxWholeBodySize) {
            networkLogger.debug(std::string(sessionPrefix) + "A body of " + std::to_string(length) +
                                " bytes is streamed: half the memory total cannot hold it");
        }
        streamRequestBody(request, {});
    }
}

namespace {

// A body's memory grows with what has come, never by its declared length alone: it doubles, and
// takes the whole length once that is less than twice the next step, so that no copy made to grow
// it is larger than the body, nor the last step larger than the length.
void growFor(std::vector<std::uint8_t>& body, std::size_t needed, std::size_t length) {
    if (body.capacity() >= needed) {
        return;
    }
    const std::size_t next = std::max(needed, 2 * body.capacity());
    body.reserve(2 * next >= length ? length : next);
}

} // namespace

// Counts what a connection holds of a body: a read's worth needs no room. False when the budget
// has none for it below half of the total.
bool WebSocketServerSession::holdArrived(std::uint64_t bytes) {
    return bytes <= unbudgetedBytes ||
           bufferShare.hold(std::max(bufferShare.held(), bytes), bufferShare.getLimit() / 2);
}

// The body goes into the request as it comes, a read's worth at a time, and nowhere else: the
// read buffer stays one read long, and a handler that answers later moves the body on.
void WebSocketServerSession::fillRequestBody(const RequestPointer& request) {
    const auto length = static_cast<std::size_t>(request->contentLength);
    const std::size_t count = std::min(readBuffer.size(), length - request->body.size());
    const std::size_t arrived = request->body.size() + count;
    if (!holdArrived(arrived)) {
        continueStreamed(request);
        return;
    }
    growFor(request->body, arrived, length);
    const auto* bytes = static_cast<const std::uint8_t*>(readBuffer.data().data());
    request->body.insert(request->body.end(), bytes, bytes + count);
    readBuffer.consume(count);
    if (request->body.size() == length) {
        endBodyWatch();
        // Bytes beyond the body are ignored: the connection closes after the response.
        answerRequest(request);
        return;
    }
    readBodyUntil(
        1,
        [this, request](const asio::error_code& error) {
            if (error) {
                handleError(error, "Read error");
                return;
            }
            fillRequestBody(request);
        },
        std::min<std::size_t>(length - request->body.size(), 65536));
}

// The handler is asked now, as for a body streamed from the start but with no body in the request,
// and what has come is its first piece.
void WebSocketServerSession::continueStreamed(const RequestPointer& request) {
    if (networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug(std::string(sessionPrefix) + "A body of " + std::to_string(request->contentLength) +
                            " bytes goes on streamed after " + std::to_string(request->body.size()) +
                            ": the memory for bodies read whole is taken");
    }
    std::vector<std::uint8_t> arrived = std::move(request->body);
    request->body = {};
    streamRequestBody(request, std::move(arrived));
}

void WebSocketServerSession::readBodyUntil(std::size_t wanted, BodyRead done, std::size_t readAhead) {
    if (readBuffer.size() >= wanted) {
        done({});
        return;
    }
    if (!stream.isOpen()) {
        // Closed meanwhile on purpose (and logged then): no read on a closed socket.
        readingBody = false;
        done(asio::error::operation_aborted);
        return;
    }
    if (!readingBody) {
        watchBody();
    }
    // As much as a composed read would ask for at once.
    const std::size_t room = std::min<std::size_t>(std::max(wanted - readBuffer.size(), readAhead), 65536);
    bodyReadPending = true;
    auto self = shared_from_this();
    stream.asyncReadSome(readBuffer.prepare(room), [self, wanted, readAhead, done = std::move(done)](
                                                       const asio::error_code& error, std::size_t count) mutable {
        self->guarded([&] {
            self->bodyReadPending = false;
            if (self->drainingBody) {
                // Answered while this read waited: the handler learns that the body ends unread
                // (its body callbacks end once, as always), and the rest is only drained.
                done(asio::error::operation_aborted);
                if (!self->stream.isOpen()) {
                    return;
                }
                if (error) {
                    self->closeConnection();
                    return;
                }
                self->readBuffer.commit(count);
                self->drainAndClose(count);
                return;
            }
            if (error) {
                self->readingBody = false;
                done(self->bodyStalled ? asio::error_code(asio::error::timed_out) : error);
                return;
            }
            self->readBuffer.commit(count);
            self->bodyWindowBytes += count;
            self->readBodyUntil(wanted, std::move(done), readAhead);
        });
    });
}

// One timer for the whole body, not one per read: at the end of each window it looks at what the
// window brought. A byte now and then does not move the next check, and what a fast start
// brought counts in its own window only.
void WebSocketServerSession::watchBody() {
    readingBody = true;
    bodyWatchPaused = false;
    bodyWindowBytes = 0;
    armBodyTimer(settings.bodyTimeout);
}

void WebSocketServerSession::armBodyTimer(std::chrono::steady_clock::duration window) {
    timer.expires_after(window);
    const std::uint64_t number = ++bodyWindowNumber;
    std::weak_ptr<WebSocketServerSession> weak = weak_from_this();
    timer.async_wait([weak, number](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self || !self->stream.isOpen()) {
            return;
        }
        self->guarded([&] {
            if (!self->readingBody || self->bodyWatchPaused || number != self->bodyWindowNumber) {
                return;
            }
            if (self->bodyWindowBytes >= std::max<std::uint64_t>(self->settings.minimumBytesPerWindow, 1)) {
                self->bodyWindowBytes = 0;
                self->armBodyTimer(self->settings.bodyTimeout);
                return;
            }
            networkLogger.warning(std::string(sessionPrefix) + "The request body stopped arriving, closing the "
                                  "connection");
            // The pending read ends with an error, which fails the body (and its handler) as a
            // network error does, before the connection closes.
            self->bodyStalled = true;
            asio::error_code ignored;
            self->stream.socket().cancel(ignored);
        });
    });
}

// The window's clock stops with what is left of it, and goes on from there: a peer gets as much
// reading time as it would without the pause, no more.
void WebSocketServerSession::pauseBodyWatch() {
    if (!readingBody || bodyWatchPaused) {
        return;
    }
    bodyWatchPaused = true;
    bodyWindowLeft = std::max(timer.expiry() - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    timer.cancel();
}

void WebSocketServerSession::resumeBodyWatch() {
    if (std::exchange(bodyWatchPaused, false) && readingBody) {
        armBodyTimer(bodyWindowLeft);
    }
}

struct WebSocketServerSession::ChunkedBody {
    http::ChunkedBodyDecoder decoder;
    // Decoded, not handed on yet: up to bodyChunkSize and one read more.
    std::vector<std::uint8_t> piece;
};

void WebSocketServerSession::streamChunkedBody(const RequestPointer& request) {
    const http::HttpResponse response = handleHttpRequest(*request);
    if (request->bodyDeferred) {
        deferredRequest = request;
    } else if (!request->onBodyChunk) {
        // A handler that takes no body piecewise answers from the head; the body is drained.
        drainBeforeClose = true;
        request->sendResponse(response);
        return;
    }
    decodeChunkedBody(request, std::make_shared<ChunkedBody>());
}

void WebSocketServerSession::decodeChunkedBody(const RequestPointer& request,
                                               const std::shared_ptr<ChunkedBody>& body) {
    const auto* bytes = static_cast<const std::uint8_t*>(readBuffer.data().data());
    readBuffer.consume(body->decoder.decode(bytes, readBuffer.size(), body->piece));
    if (body->decoder.hasFailed()) {
        endBodyWatch();
        networkLogger.warning(std::string(sessionPrefix) + "Bad chunked body: " + body->decoder.getError());
        // Answered before the handler learns of it, so that its own answer (a failed upload) is not
        // the one sent.
        drainBeforeClose = true;
        respond(http::makePlainError(400, "Bad Request"));
        if (request->onBodyComplete) {
            request->onBodyComplete(false, body->decoder.getError());
        }
        return;
    }
    const bool isLast = body->decoder.isDone();
    // A kept piece is counted once kept: it goes as soon as it is a read long. Another goes once
    // the budget has no room for what it has gathered (readNextBodyChunk); its room goes back once
    // it is handed, since the piece's memory goes with it.
    if (isLast || body->piece.size() >= bodyChunkSize ||
        (body->piece.size() >= unbudgetedBytes && (deferredRequest || !holdArrived(body->piece.size())))) {
        std::vector<std::uint8_t> piece = std::move(body->piece);
        body->piece.clear();
        passBodyPiece(request, std::move(piece), isLast, [this, request, body] {
            bufferShare.hold(0);
            readChunkedBody(request, body);
        });
        return;
    }
    readChunkedBody(request, body);
}

void WebSocketServerSession::readChunkedBody(const RequestPointer& request, const std::shared_ptr<ChunkedBody>& body) {
    // Whatever comes next, up to a read's worth.
    readBodyUntil(
        readBuffer.size() + 1,
        [this, request, body](const asio::error_code& error) {
            if (error) {
                failStreamedBody(request, error);
                return;
            }
            decodeChunkedBody(request, body);
        },
        65536);
}

void WebSocketServerSession::streamRequestBody(const RequestPointer& request, std::vector<std::uint8_t> arrived) {
    const http::HttpResponse response = handleHttpRequest(*request);
    if (request->bodyDeferred) {
        deferredRequest = request;
    } else if (!request->onBodyChunk) {
        networkLogger.error("[WebSocketServerSession] Handler did not set up streaming callbacks for large request "
                            "body");
        // The body stays unread: drained, so that the client still sending it reads the answer.
        drainBeforeClose = true;
        endBodyWatch();
        bufferShare.hold(0);
        request->sendResponse(response);
        return;
    }
    // The handler answers later, through request->sendResponse.
    auto state = std::make_shared<StreamState>();
    state->totalBytes = request->contentLength;
    if (arrived.empty()) {
        // What came with the head, a read at most.
        arrived = takeBytes(static_cast<std::size_t>(std::min<std::uint64_t>(readBuffer.size(), state->totalBytes)));
        if (arrived.empty()) {
            readNextBodyChunk(request, state);
            return;
        }
    }
    state->bytesReceived = arrived.size();
    const bool isLast = state->bytesReceived >= state->totalBytes;
    if (deferredRequest && bufferShare.held() > 0) {
        // Part of a body read whole: kept with the room it took as it came.
        bufferShare.handTo(keptShare);
        keptPieces.push_back(std::move(arrived));
        readNextBodyChunk(request, state);
        return;
    }
    // The first piece's room goes once it is handed: what is read next holds its own.
    passBodyPiece(request, std::move(arrived), isLast, [this, request, state] {
        bufferShare.hold(0);
        readNextBodyChunk(request, state);
    });
}

// A piece gathers up to bodyChunkSize, a read at a time, while the budget has room for what has
// come below half of the total, and goes on as it is once it has none. The read buffer keeps the
// size of the largest piece it held, and so does the share, for as long as the upload lasts,
// however slowly it comes: within that half, pieces gathered at a link's pace leave the other half
// to messages, so that no number of slow uploads keeps a command out. A kept piece is counted once
// kept: it is a read long.
void WebSocketServerSession::readNextBodyChunk(const RequestPointer& request,
                                               const std::shared_ptr<StreamState>& state) {
    const std::uint64_t remaining = state->totalBytes - state->bytesReceived;
    if (remaining == 0) {
        endBodyWatch();
        if (request->onBodyComplete) {
            request->onBodyComplete(true, "");
        }
        return;
    }
    const auto wanted = static_cast<std::size_t>(std::min(remaining, deferredRequest ? unbudgetedBytes : bodyChunkSize));
    const std::size_t have = std::min(readBuffer.size(), wanted);
    if (have == wanted || (have > 0 && !holdArrived(have))) {
        state->bytesReceived += have;
        deliverBodyChunk(request, state, takeBytes(have), state->bytesReceived >= state->totalBytes);
        return;
    }
    readBodyUntil(
        have + 1,
        [this, request, state](const asio::error_code& error) {
            if (error) {
                failStreamedBody(request, error);
                return;
            }
            readNextBodyChunk(request, state);
        },
        wanted - have);
}

void WebSocketServerSession::failStreamedBody(const RequestPointer& request, const asio::error_code& error) {
    if (request->onBodyComplete) {
        request->onBodyComplete(false, "Network error: " + error.message());
    }
    handleError(error, "Streaming chunk read error");
}

void WebSocketServerSession::deliverBodyChunk(const RequestPointer& request, const std::shared_ptr<StreamState>& state,
                                              std::vector<std::uint8_t> chunk, bool isLast) {
    passBodyPiece(request, std::move(chunk), isLast, [this, request, state] { readNextBodyChunk(request, state); });
}

bool WebSocketServerSession::handBodyPiece(const RequestPointer& request, const std::vector<std::uint8_t>& piece,
                                           bool isLast) {
    if (isLast) {
        endBodyWatch();
        bodyEnded = true;
    }
    if (!request->onBodyChunk(piece, isLast)) {
        endBodyWatch();
        bodyEnded = true;
        // Nothing is closed: the handler still answers, and the rest of the body is drained.
        drainBeforeClose = !isLast;
        if (request->onBodyComplete) {
            request->onBodyComplete(false, "Upload aborted by handler");
        }
        return false;
    }
    if (isLast) {
        if (request->onBodyComplete) {
            request->onBodyComplete(true, "");
        }
        return false;
    }
    return true;
}

void WebSocketServerSession::passBodyPiece(const RequestPointer& request, std::vector<std::uint8_t> piece, bool isLast,
                                           std::function<void()> readOn) {
    if (bodyEnded) {
        // Refused meanwhile: the rest is drained once answered.
        return;
    }
    if (deferredRequest) {
        keepBodyPiece(std::move(piece), isLast, std::move(readOn));
    } else if (handBodyPiece(request, piece, isLast)) {
        readOn();
    }
}

// A kept piece takes its room in turn with the other connections that wait for some, and only
// while half the total stays free, as a body read whole does: what waits for a busy handler leaves
// room for messages and for bodies on their way. Without room the piece waits here, and so does
// the peer (TCP pushes back), until room frees anywhere or the handler starts the body.
void WebSocketServerSession::keepBodyPiece(std::vector<std::uint8_t> piece, bool isLast, std::function<void()> readOn) {
    const auto onRoom = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->postToIo([self] { self->guarded([&] { self->onKeepRoom(); }); });
        }
    };
    if (piece.empty() || keptShare.growInTurn(piece.size(), keptShare.getLimit() / 2, onRoom)) {
        keptPieces.push_back(std::move(piece));
        keptLast = isLast;
        if (isLast) {
            endBodyWatch();
        } else {
            readOn();
        }
        return;
    }
    if (networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug(std::string(sessionPrefix) + "No room to keep more of a body (" +
                            std::to_string(keptShare.held()) + " bytes kept): reading waits");
    }
    awaitingRoom = true;
    pieceAwaitingRoom = std::move(piece);
    pieceAwaitingRoomIsLast = isLast;
    readOnAfterRoom = std::move(readOn);
    pauseBodyWatch();
}

void WebSocketServerSession::onKeepRoom() {
    if (!awaitingRoom || !keptShare.claim()) {
        // Started, answered or closed meanwhile.
        return;
    }
    networkLogger.debug(std::string(sessionPrefix) + "Room has come for a kept body: reading goes on");
    awaitingRoom = false;
    keptPieces.push_back(std::move(pieceAwaitingRoom));
    keptLast = pieceAwaitingRoomIsLast;
    const std::function<void()> readOn = std::move(readOnAfterRoom);
    readOnAfterRoom = nullptr;
    resumeBodyWatch();
    if (keptLast) {
        endBodyWatch();
    } else {
        readOn();
    }
}

void WebSocketServerSession::startDeferredBody(std::function<bool(const std::vector<std::uint8_t>&, bool)> onChunk,
                                               std::function<void(bool, const std::string&)> onComplete) {
    if (!deferredRequest) {
        // Answered or closed first.
        return;
    }
    const RequestPointer request = std::move(deferredRequest);
    deferredRequest.reset();
    request->onBodyChunk = std::move(onChunk);
    request->onBodyComplete = std::move(onComplete);
    keptShare.stopWaiting();
    const bool waited = std::exchange(awaitingRoom, false);
    std::deque<std::vector<std::uint8_t>> pieces = std::move(keptPieces);
    keptPieces.clear();
    // In order, the room of each going back as it is handed.
    while (!pieces.empty()) {
        const std::vector<std::uint8_t> piece = std::move(pieces.front());
        pieces.pop_front();
        keptShare.hold(keptShare.held() - std::min<std::uint64_t>(piece.size(), keptShare.held()));
        if (!handBodyPiece(request, piece, keptLast && pieces.empty())) {
            keptShare.hold(0);
            return;
        }
    }
    if (!waited) {
        // A read under way hands its piece straight on, or the body had all come.
        return;
    }
    const std::vector<std::uint8_t> piece = std::move(pieceAwaitingRoom);
    pieceAwaitingRoom.clear();
    const std::function<void()> readOn = std::move(readOnAfterRoom);
    readOnAfterRoom = nullptr;
    resumeBodyWatch();
    if (handBodyPiece(request, piece, pieceAwaitingRoomIsLast)) {
        readOn();
    }
}

// Also after a start that a handler's exception cut short: what it had not handed yet is let go.
void WebSocketServerSession::dropKeptBody() {
    const bool keeping = deferredRequest != nullptr;
    deferredRequest.reset();
    keptPieces.clear();
    keptShare.stopWaiting();
    keptShare.hold(0);
    std::vector<std::uint8_t>().swap(pieceAwaitingRoom);
    readOnAfterRoom = nullptr;
    if (!keeping) {
        return;
    }
    // What is still to come is drained after the answer.
    drainBeforeClose = drainBeforeClose || !keptLast || awaitingRoom;
    awaitingRoom = false;
    bodyEnded = true;
    endBodyWatch();
}

} // namespace tessaron::websocket
