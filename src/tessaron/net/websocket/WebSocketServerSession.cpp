#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/HeldWrites.h"

#include <asio/post.hpp>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <utility>

namespace tessaron::websocket {
namespace {

// asio hands a socket at most this many buffers per system call.
constexpr std::size_t maxGatheredFrames = 64;
// What one write takes at most (a frame more): a control frame queued meanwhile waits for no more
// than this and what the kernel holds unsent (limitUnsentBytes).
constexpr std::size_t maxGatheredBytes = 131072;

// Set by writeFromThisThread.
thread_local bool writesDirectly = false;

} // namespace

void WebSocketServerSession::writeFromThisThread() {
    writesDirectly = true;
}

WebSocketServerSession::WebSocketServerSession(SessionStream sessionStream, Settings sessionSettings)
    : settings(std::move(sessionSettings)),
      stream(std::move(sessionStream)),
      timer(stream.socket().get_executor()),
      pauseTimer(stream.socket().get_executor()),
      drainTimer(stream.socket().get_executor()) {
    networkLogger.trace("[WebSocketServerSession] Created");
}

WebSocketServerSession::~WebSocketServerSession() {
    if (heartbeat) {
        heartbeat->stop();
    }
    networkLogger.trace("[WebSocketServerSession] Destroyed");
}

void WebSocketServerSession::start() {
    if (!stream.isTls()) {
        // writeQueuedFrames writes directly and must never block the io thread.
        asio::error_code ignored;
        stream.socket().non_blocking(true, ignored);
    }
    startRequestTimer();
    auto self = shared_from_this();
    stream.asyncServerHandshake([self](const asio::error_code& error) {
        self->guarded([&] {
            if (error) {
                if (!self->endedWithoutRequest(error)) {
                    self->handleError(error, "SSL handshake failed");
                }
            } else {
                self->readRequestHead();
            }
        });
    });
}

void WebSocketServerSession::startRequestTimer() {
    timer.expires_after(settings.requestTimeout);
    std::weak_ptr<WebSocketServerSession> weak = weak_from_this();
    timer.async_wait([weak](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->requestHandled || !self->stream.isOpen()) {
            return;
        }
        self->guarded([&] {
            if (self->readBuffer.size() == 0) {
                networkLogger.info("[WebSocketServer][WebSocketSession] No request in time, closing the connection");
            } else {
                networkLogger.warning("[WebSocketServer][WebSocketSession] No complete request in time, closing the "
                                      "connection");
                self->onError("Handshake error");
            }
            self->closeConnection();
        });
    });
}

// A browser opens connections it may never use (a speculative preconnect) and closes them, or
// leaves them to the request timeout: no fault of either side. Such an end is logged once, at
// info level, and not reported to the owner as an error.
bool WebSocketServerSession::endedWithoutRequest(const asio::error_code& error) {
    if (readBuffer.size() > 0) {
        return false;
    }
    if (error == asio::error::operation_aborted && !stream.isOpen()) {
        // Our own close (the request timeout, a stopping server) cut the read short.
        return true;
    }
    if (error != asio::error::eof && error != asio::error::connection_reset) {
        return false;
    }
    networkLogger.info("[WebSocketServer][WebSocketSession] Connection closed without a request: " +
                       stream.remoteEndpointText());
    closeConnection();
    return true;
}

void WebSocketServerSession::send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) {
    sendUnasked(payload, isText, maxFrameSize);
}

void WebSocketServerSession::sendUnasked(std::span<const std::uint8_t> payload, bool isText,
                                         std::uint64_t maxFrameSize) {
    queueMessage(payload, isText ? WebSocketOpcode::Text : WebSocketOpcode::Binary, maxFrameSize, true);
}

void WebSocketServerSession::sendReply(std::span<const std::uint8_t> payload, bool isText) {
    queueMessage(payload, isText ? WebSocketOpcode::Text : WebSocketOpcode::Binary, maxFragmentSize, false);
}

void WebSocketServerSession::close(const std::vector<std::uint8_t>& payload) {
    closeSent = true;
    sendFrame(payload, WebSocketOpcode::Close, maxFragmentSize);
}

void WebSocketServerSession::sendPing(const std::vector<std::uint8_t>& payload) {
    if (payload.size() > 125) {
        networkLogger.warning("[WebSocketServer] Ping payload size exceeds 125 bytes");
    }
    sendFrame(payload, WebSocketOpcode::Ping, maxFragmentSize);
}

// Pongs (one waits at most: each replaces the last not written) and Closes, and the heartbeat's Pings,
// one per interval.
void WebSocketServerSession::sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode,
                                       std::uint64_t maxFragment) {
    queueMessage(payload, opcode, maxFragment, false);
}

void WebSocketServerSession::queueMessage(std::span<const std::uint8_t> payload, WebSocketOpcode opcode,
                                          std::uint64_t maxFragment, bool unasked) {
    if (maxFragment == 0) {
        networkLogger.error("[WebSocketServer][WebSocketSession] A message cannot be split into empty fragments");
        return;
    }
    // Encoded on the calling thread; only the queue is shared. Most messages (every command's
    // reply but the long ones) are one frame, which goes into the queue without a list around it.
    const bool single = payload.size() <= maxFragment;
    std::vector<std::uint8_t> frame;
    std::vector<std::vector<std::uint8_t>> frames;
    if (single) {
        frame = encodeFrameOf(payload, true, opcode, false);
    } else {
        frames = splitBytesIntoFrames(payload, opcode, maxFragment, false);
    }
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        if (closed || !upgraded || overflowed || peerLeft) {
            // Before the 101 response (or on a plain HTTP connection) no frame may go out.
            networkLogger.debug("[WebSocketServer][WebSocketSession] Message dropped: the connection is not open");
            return;
        }
        if (unasked && outgoing.unaskedBytes() >= maxQueuedBytes) {
            // The peer has fallen this far behind without reading: it is let go.
            overflowed = true;
            networkLogger.warning("[WebSocketServer][WebSocketSession] The peer does not read what is sent to it (" +
                                  std::to_string(outgoing.unaskedBytes()) +
                                  " bytes it did not ask for wait): closing the connection");
            asio::post(stream.socket().get_executor(), [weak = weak_from_this()] {
                auto self = weak.lock();
                if (self && self->stream.isOpen()) {
                    self->guarded([&] { self->dropConnection(); });
                }
            });
            return;
        }
        if (single) {
            outgoing.appendFrame(std::move(frame), opcode, unasked);
        } else {
            outgoing.append(std::move(frames), opcode, unasked);
        }
        queueChanged();
        if (writing || readingBatch) {
            return;
        }
        writeOrPost();
    }
}

// Under outgoingMutex: what is queued goes out from this thread when it writes for itself and
// the socket takes it all, else from the io thread; a holding thread leaves it to its holder.
void WebSocketServerSession::writeOrPost() {
    if (closed || writing || readingBatch || outgoing.empty()) {
        // A write in progress or the end of the read in progress takes the queue.
        return;
    }
    if (HeldWrites* holder = writesDirectly ? HeldWrites::heldOnThisThread() : nullptr) {
        // Another thread's send still writes at once, the held frames with it.
        if (held) {
            return;
        }
        if (holder->add(weak_from_this())) {
            held = true;
            return;
        }
    }
    if (writesDirectly && !stream.isTls() && writeQueuedNow()) {
        return;
    }
    writing = true;
    // Posted under the lock, so that abandon (which takes it) knows nothing more follows.
    asio::post(stream.socket().get_executor(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->guarded([&] { self->writeQueuedFrames(); });
        }
    });
}

void WebSocketServerSession::writeHeld() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    held = false;
    writeOrPost();
}

// Under outgoingMutex with no write in progress, on a thread that writes for itself: true when
// the socket took every queued frame. An error is left for the io thread's write to report.
bool WebSocketServerSession::writeQueuedNow() {
    const std::size_t count = outgoing.gather(directFrames, maxGatheredFrames, maxGatheredBytes);
    std::array<iovec, maxGatheredFrames> parts{};
    for (std::size_t i = 0; i < count; ++i) {
        parts[i].iov_base = const_cast<std::uint8_t*>(directFrames[i].data());
        parts[i].iov_len = directFrames[i].size();
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(stream.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    outgoing.dropWrittenBytes(sent > 0 ? static_cast<std::size_t>(sent) : 0);
    if (sent > 0) {
        bytesTaken.fetch_add(static_cast<std::uint64_t>(sent), std::memory_order_relaxed);
        queueChanged();
    }
    return outgoing.empty();
}

// Io thread, while writing is set: writes until the queue is empty or the socket is full.
void WebSocketServerSession::writeQueuedFrames() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(outgoingMutex);
            // The gathered frames' bytes stay where they are until dropped.
            if (closed || outgoing.gather(gatheredFrames, maxGatheredFrames, maxGatheredBytes) == 0) {
                writing = false;
                return;
            }
        }
        gatheredBuffers.clear();
        std::size_t unwritten = 0;
        for (const auto frame : gatheredFrames) {
            gatheredBuffers.push_back(asio::buffer(frame.data(), frame.size()));
            unwritten += frame.size();
        }
        const std::size_t count = gatheredFrames.size();
        if (!stream.isTls()) {
            asio::error_code error;
            std::size_t written = stream.socket().write_some(gatheredBuffers, error);
            if (error == asio::error::would_block || error == asio::error::try_again) {
                error = {};
                written = 0;
            }
            if (error) {
                onFramesWritten(error, count);
                return;
            }
            bytesTaken.fetch_add(written, std::memory_order_relaxed);
            if (written == unwritten) {
                dropFramesWritten(count);
                continue;
            }
            // The socket is full: the rest goes when it drains.
            std::size_t skip = written;
            std::size_t kept = 0;
            for (const auto& buffer : gatheredBuffers) {
                if (skip >= buffer.size()) {
                    skip -= buffer.size();
                    continue;
                }
                gatheredBuffers[kept++] = buffer + skip;
                skip = 0;
            }
            gatheredBuffers.resize(kept);
        }
        auto self = shared_from_this();
        writeWatched(gatheredBuffers, [self, count](const asio::error_code& error, std::size_t) {
            self->guarded([&] { self->onFramesWritten(error, count); });
        });
        return;
    }
}

void WebSocketServerSession::onFramesWritten(const asio::error_code& error, std::size_t count) {
    if (error) {
        {
            std::lock_guard<std::mutex> lock(outgoingMutex);
            outgoing.dropWritten(true);
            queueChanged();
            writing = false;
        }
        if (failed) {
            closeConnection();  // onError has been called for the failure
        } else if (isDeparture(error)) {
            readWhatThePeerLeft(error, "Send error");
        } else {
            handleError(error, "Send error");
        }
        return;
    }
    dropFramesWritten(count);
    writeQueuedFrames();
}

void WebSocketServerSession::dropFramesWritten(std::size_t count) {
    bool closeWritten = false;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closeWritten = outgoing.dropWrittenFrames(count);
        queueChanged();
    }
    if (networkLogger.isEnabled(LogLevel::Trace)) {
        networkLogger.trace("[WebSocketServer][WebSocketSession] Send succeeded - frames: " + std::to_string(count));
    }
    if (closeWritten && failed) {
        closeConnection();
        return;
    }
    if (closeWritten && !closeSent) {
        // The echo of the peer's Close: the exchange is over.
        onClose();
        closeConnection();
    }
}

void WebSocketServerSession::postToIo(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (!closed) {
        asio::post(stream.socket().get_executor(), std::move(work));
    }
}

bool WebSocketServerSession::isWriting() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return writing && !closed;
}

void WebSocketServerSession::requestCloseConnection() {
    postToIo([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->guarded([&] { self->closeConnection(); });
        }
    });
}

void WebSocketServerSession::closeConnection() {
    bool roomWasAwaited = false;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closed = true;
        roomWasAwaited = std::exchange(roomAwaited, false);
    }
    timer.cancel();
    pauseTimer.cancel();
    drainTimer.cancel();
    // A peer that has gone holds nothing: what it sent for a deferred handler goes now.
    dropKeptBody();
    if (stream.isOpen()) {
        stream.shutdownAndClose();
    }
    if (upgraded) {
        // What the message under way held serves the others now, not once the session is freed.
        frames.discard();
        bufferShare.stopWaiting();
        bufferShare.hold(0);
        messageAwaitingRoom = false;
    }
    // Also on a second call: the server's removal then only logs.
    if (settings.onDisconnect) {
        settings.onDisconnect(settings.sessionId);
    }
    // What waited for room goes on (and its replies are dropped): a closed queue never drains.
    if (roomWasAwaited && queueRoomHandler) {
        queueRoomHandler();
    }
}

void WebSocketServerSession::abandon() {
    bool roomWasAwaited = false;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        closed = true;
        outgoing.clear();
        queueChanged();
        roomWasAwaited = std::exchange(roomAwaited, false);
    }
    if (heartbeat) {
        heartbeat->stop();
    }
    dropKeptBody();
    if (stream.isOpen()) {
        stream.shutdownAndClose();
    }
    if (roomWasAwaited && queueRoomHandler) {
        queueRoomHandler();
    }
}

bool WebSocketServerSession::awaitQueueRoom() {
    if (queuedBytes.load(std::memory_order_relaxed) < queueHighWaterMark) {
        return false;
    }
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (closed || outgoing.queuedBytes() < queueHighWaterMark) {
        return false;
    }
    roomAwaited = true;
    return true;
}

void WebSocketServerSession::holdReading() {
    readHolds.fetch_add(1);
}

void WebSocketServerSession::releaseReading() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    readHolds.fetch_sub(1);
    resumeReadingLocked();
}

void WebSocketServerSession::queueChanged() {
    queuedBytes.store(outgoing.queuedBytes(), std::memory_order_relaxed);
    resumeReadingLocked();
    if (roomAwaited && !closed && outgoing.queuedBytes() <= queueHighWaterMark / 2) {
        // Told from the io thread, so that the handler never runs under this mutex.
        roomAwaited = false;
        asio::post(stream.socket().get_executor(), [self = shared_from_this()] {
            if (self->queueRoomHandler) {
                self->guarded([&] { self->queueRoomHandler(); });
            }
        });
    }
}

// Under outgoingMutex: reading paused for the queue or a hold goes on once neither holds it.
void WebSocketServerSession::resumeReadingLocked() {
    if (!readPaused || closed || readHolds.load() > 0 || outgoing.queuedBytes() > queueHighWaterMark / 2) {
        return;
    }
    readPaused = false;
    asio::post(stream.socket().get_executor(), [self = shared_from_this()] {
        self->guarded([&] { self->continueFrame(); });
    });
}

// Io thread: armed when an asynchronous write starts, unless it is. The timer looks at the
// peer's progress drainChecks times per drain timeout while a write waits, so the connection
// closes at most a fifth of the timeout late once the peer has taken nothing for the timeout (or
// for the longer pause a burst it took allows: PeerProgress::patience).
void WebSocketServerSession::watchDrain() {
    if (drainTimerArmed) {
        return;
    }
    drainTimerArmed = true;
    drainTimer.expires_after(settings.drainTimeout / drainChecks);
    drainTimer.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->drainTimerArmed = false;
        if (!error) {
            self->guarded([&] { self->onDrainTimer(); });
        }
    });
}

void WebSocketServerSession::onDrainTimer() {
    if (!stream.isOpen()) {
        return;
    }
    const bool moved =
        drainProgress.advanced(bytesTaken.load(std::memory_order_relaxed), stream.socket().native_handle());
    idleDrainChecks = !awaitingWrite || moved ? 0 : idleDrainChecks + 1;
    if (!awaitingWrite) {
        return;
    }
    const auto checkInterval = settings.drainTimeout / drainChecks;
    if (checkInterval * idleDrainChecks < drainProgress.patience(settings.drainTimeout)) {
        watchDrain();
        return;
    }
    networkLogger.warning("[WebSocketServer][WebSocketSession] The peer took nothing from its socket in " +
                          std::to_string((checkInterval * idleDrainChecks).count()) +
                          " ms: resetting the connection");
    dropConnection();
}

// Io thread: ends a connection whose peer does not read. The socket is reset rather than closed, so
// the system drops what waits for the peer as well, and the peer learns of it at once.
void WebSocketServerSession::dropConnection() {
    asio::error_code ignored;
    stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
    if (upgraded) {
        onClose();
    }
    closeConnection();
}

void WebSocketServerSession::handleError(const asio::error_code& error, const std::string& context) {
    if (drainingBody) {
        // The body's read, cut short by the answer: the drain closes the connection.
        return;
    }
    if (error == asio::error::operation_aborted && !stream.isOpen()) {
        // An operation cut short by a close on purpose, which was told and logged then.
        return;
    }
    if (isDeparture(error)) {
        // A peer that leaves (a browser tab closed, a client killed) is no fault of the server's.
        if (!closeReceived) {
            networkLogger.info("[WebSocketServer][WebSocketSession] The peer left (" + context + ": " +
                               error.message() + ")" +
                               (upgraded ? "" : requestHandled ? " during its request" : " before its request"));
        }
        if (!failed) {
            onClose();
        }
        closeConnection();
        return;
    }
    networkLogger.error("[WebSocketServer][WebSocketSession] Error: " + context + " - " + error.message());
    onError(context);
    closeConnection();
}

bool WebSocketServerSession::isDeparture(const asio::error_code& error) {
    return error == asio::error::eof || error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == asio::error::connection_aborted;
}

void WebSocketServerSession::failOnException(const std::string& what) noexcept {
    try {
        networkLogger.error("[WebSocketServer][WebSocketSession] Error: Exception while serving the connection - " +
                            logSafe(what));
        onError("Internal error");
    } catch (...) {
        // The connection ends all the same.
    }
    try {
        closeConnection();
    } catch (...) {
        networkLogger.error("[WebSocketServer][WebSocketSession] Error: Exception while closing the connection");
    }
}

void WebSocketServerSession::startHeartbeat() {
    HeartbeatConfig config;
    config.interval = heartbeatInterval;
    config.pongTimeout = pongTimeout;
    config.maxMissedPongs = 2;
    // The callbacks use this without owning it: the destructor stops the heartbeat first, and a
    // session is never released on the heartbeat thread.
    heartbeat = std::make_unique<Heartbeat>(config, [this] {
        if (pingGoesOut()) {
            networkLogger.debug("[WebSocketServerSession] Sending ping.");
            sendPing({});
        }
    });
    heartbeat->setLatePongCheck([this] { return excusesLatePong(); });
    heartbeat->setMissedPongCallback([] { networkLogger.warning("[WebSocketServerSession] Heartbeat timeout."); });
    heartbeat->setTimeoutCallback([this] {
        networkLogger.warning("[WebSocketServerSession] Heartbeat timeout, closing connection.");
        postToIo([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || !self->stream.isOpen()) {
                return;
            }
            self->guarded([&] {
                self->onClose();
                self->closeConnection();
            });
        });
    });
    heartbeat->start();
}

// Under outgoingMutex, so that the socket cannot close during the look.
bool WebSocketServerSession::pingGoesOut() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return !closed && pingBacklog.notePing(!outgoing.empty(), heartbeatCounts(), stream.socket().native_handle());
}

bool WebSocketServerSession::excusesLatePong() {
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (closed) {
        return false;
    }
    const bool excused =
        pingBacklog.excusesLatePong(!outgoing.empty(), heartbeatCounts(), stream.socket().native_handle());
    // A Pong behind a message that waits for room is not read: the room's own deadline bounds
    // that wait (onMessageWindow). Nor one behind what the owner's hold left unread, which ends as
    // the owner's work does. (A pause for the peer's own queue is the peer's doing: one that takes
    // its bytes is excused above, one that takes nothing is not.)
    return excused || messageAwaitingRoom.load() || (readPaused && readHolds.load() > 0 && pongMayWaitUnread());
}

// The look-ahead reads the Pongs out of all that has come, except what still waits in the socket
// once its look is full.
bool WebSocketServerSession::pongMayWaitUnread() {
    if (!lookaheadCovers.load()) {
        return true;
    }
    int unread = 0;
    return ::ioctl(stream.socket().native_handle(), FIONREAD, &unread) != 0 || unread > 0;
}

PingBacklog::Counts WebSocketServerSession::heartbeatCounts() const {
    return {bytesTaken.load(std::memory_order_relaxed), bytesReceived.load(std::memory_order_relaxed)};
}

} // namespace tessaron::websocket
