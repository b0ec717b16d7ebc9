// WebSocketServerSession: reading and dispatching frames once the connection is upgraded.

#include "tessaron/net/websocket/WebSocketServerSession.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/net/websocket/FrameCodec.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

namespace tessaron::websocket {

void WebSocketServerSession::readFrame() {
    networkLogger.trace("[WebSocketServer][WebSocketSession] Reading frame...");
    continueFrame();
}

// Frames already in the read buffer are handled in this loop, without recursion, however many
// arrived together; the connection reads from the network only for bytes still missing. One call
// is one turn on the io thread, shared with every other connection: a peer that sends faster
// than its frames are handled gets a time slice, then the turn ends (its replies go out) and the
// rest waits behind what else the io thread has to do.
void WebSocketServerSession::continueFrame() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        readingBatch = true;
    }
    // Long enough that the turn's fixed costs (a post, a write, a poll) weigh nothing on a busy
    // connection, short enough that others' Pings are answered within a few milliseconds.
    constexpr auto timeSlice = std::chrono::milliseconds(1);
    // Tiny frames take a few tens of nanoseconds each: the clock is read once per this many steps.
    constexpr unsigned stepsPerClockReading = 64;
    const auto turnEnds = std::chrono::steady_clock::now() + timeSlice;
    unsigned stepsToClockReading = stepsPerClockReading;
    while (stream.isOpen()) {
        if (departed) {
            // What a departed peer left is read as long as its messages find room.
            if (roomlessKeeps.load() > 0) {
                endDeparture();
                break;
            }
        } else if (pauseReading()) {
            lookAheadWhilePaused();
            break;
        }
        if (lookahead.isActive() && lookahead.holdsNothing()) {
            // Reading goes on where the look got to: nothing of the stream is held back.
            lookahead.stop();
            lookaheadCovers = false;
        }
        const std::size_t needed = frames.bytesNeeded();
        if (readBuffer.size() < needed) {
            if (!stream.isTls()) {
                if (!readArrivedBytes()) {
                    break;
                }
                if (std::chrono::steady_clock::now() < turnEnds) {
                    continue;
                }
                yieldTurn();
                break;
            }
            auto self = shared_from_this();
            stream.asyncReadAtLeast(readBuffer, needed - readBuffer.size(),
                                    [self, needed](const asio::error_code& error, std::size_t count) {
                                        self->noteBytesRead(count);
                                        self->guarded([&] { self->onFrameBytes(error, needed); });
                                    });
            break;
        }
        if (!takeRoomForNextStep()) {
            if (departed) {
                endDeparture();
            }
            break;
        }
        const bool readOn = dispatchFrame(frames.advance(readBuffer));
        giveBackMessageBytes();
        if (!readOn) {
            if (departed) {
                endDeparture();
            }
            break;
        }
        if (--stepsToClockReading == 0) {
            stepsToClockReading = stepsPerClockReading;
            if (std::chrono::steady_clock::now() >= turnEnds) {
                yieldTurn();
                break;
            }
        }
    }
    socketDrained = false;
    if (afterReading) {
        afterReading();
    }
    endReadBatch();
}

bool WebSocketServerSession::pauseReading() {
    if (readHolds.load() <= 0 && queuedBytes.load(std::memory_order_relaxed) < queueHighWaterMark) {
        return false;
    }
    if (frames.controlFrameMayCome(readBuffer)) {
        // Control frames are still read and answered: the peer's keepalive holds behind a long
        // reply, and its Close ends the connection at once. What they queue is bounded: one Pong
        // waits at most (OutgoingFrames), and the read buffer holds one read past them.
        return false;
    }
    std::lock_guard<std::mutex> lock(outgoingMutex);
    if (readHolds.load() <= 0 && outgoing.queuedBytes() <= queueHighWaterMark / 2) {
        return false;
    }
    readPaused = true;
    return true;
}

// The next turn queues behind every handler ready now, and the readiness of other sockets.
void WebSocketServerSession::yieldTurn() {
    postToIo([self = shared_from_this()] { self->guarded([&] { self->continueFrame(); }); });
}

// Plain TCP: reads what has arrived (most bytes at most), in one call however many frames it
// holds. Once a read has taken all there was, or there was nothing, it waits for the socket to
// become readable instead of asking again: that wait starts in the same handler as the read that
// emptied the socket, so no readiness can be reported (and lost) in between. False when no bytes
// came now. While the look-ahead runs, what is read passes through it: the bytes land behind room
// for what it holds back, and what it passes on is written from the start of the prepared area.
bool WebSocketServerSession::readArrivedBytes(std::size_t most) {
    if (!socketDrained) {
        const std::size_t front = lookahead.isActive() ? ControlFrameLookahead::maxHeldBytes : 0;
        auto* area = static_cast<std::uint8_t*>(readBuffer.prepare(front + most).data());
        asio::error_code error;
        const std::size_t count = stream.socket().read_some(asio::buffer(area + front, most), error);
        if (!error) {
            noteBytesRead(count);
            socketDrained = count < most;
            readBuffer.commit(front > 0 ? lookahead.filter(area, area + front, count, *this) : count);
            return true;
        }
        if (error != asio::error::would_block && error != asio::error::try_again) {
            // The kernel hands out what came before a peer's end or reset first: the socket holds
            // no more, but the read buffer may, behind a pause.
            if (departed) {
                // Told as what was first seen of the departure.
                endDeparture();
            } else if (isDeparture(error)) {
                readWhatThePeerLeft(error, "Read error");
            } else {
                handleError(error, "Read error");
            }
            return false;
        }
    }
    if (departed) {
        // Nothing more will come from a peer that has gone.
        endDeparture();
        return false;
    }
    if (readWaitArmed) {
        return false;
    }
    readWaitArmed = true;
    auto self = shared_from_this();
    stream.socket().async_wait(asio::socket_base::wait_read, [self](const asio::error_code& error) {
        self->readWaitArmed = false;
        self->guarded([&] {
            if (error) {
                self->handleError(error, "Read error");
            } else {
                self->continueFrame();
            }
        });
    });
    return false;
}

// One read a turn, as reading does: a peer that sends control frames as fast as they are taken out
// waits behind the other connections like one that sends anything else.
void WebSocketServerSession::lookAheadWhilePaused() {
    if (stream.isTls() || (!lookahead.isActive() && !startLookahead()) || readBuffer.size() >= unbudgetedBytes) {
        watchPeerWhilePaused();
        return;
    }
    // When nothing came, the socket is waited on: bytes, or the peer's end, resume this.
    if (readArrivedBytes(unbudgetedBytes - readBuffer.size()) && stream.isOpen()) {
        yieldTurn();
    }
}

// Starts where the frame reader stands, and filters what the read buffer already holds: what it
// takes out leaves a gap at the end, closed by moving the rest up and consuming the front.
bool WebSocketServerSession::startLookahead() {
    std::uint64_t skip = 0;
    if (!frames.nextFrameAfter(skip)) {
        return false;
    }
    lookahead.start(skip);
    lookaheadCovers = true;
    const std::size_t size = readBuffer.size();
    if (size == 0) {
        return true;
    }
    // The readable bytes are the streambuf's own memory.
    auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(readBuffer.data().data()));
    const std::size_t kept = lookahead.filter(bytes, bytes, size, *this);
    if (kept < size) {
        std::memmove(bytes + (size - kept), bytes, kept);
        readBuffer.consume(size - kept);
    }
    return true;
}

void WebSocketServerSession::onLookaheadPing(std::span<const std::uint8_t> payload) {
    networkLogger.debug(std::string(sessionPrefix) + "Ping read ahead of waiting messages, sending pong...");
    sendFrame(std::vector<std::uint8_t>(payload.begin(), payload.end()), WebSocketOpcode::Pong, maxFragmentSize);
}

void WebSocketServerSession::onLookaheadPong() {
    onPeerPong();
}

void WebSocketServerSession::readWhatThePeerLeft(const asio::error_code& error, const std::string& context) {
    if (departed) {
        return;
    }
    if (!upgraded || stream.isTls()) {
        handleError(error, context);
        return;
    }
    departed = true;
    departure = error;
    departureContext = context;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        peerLeft = true;
    }
    pauseTimer.cancel();
    // Its own turn: this may run inside one (the pause's look) or beside a pending read.
    yieldTurn();
}

void WebSocketServerSession::endDeparture() {
    if (stream.isOpen()) {
        handleError(departure, departureContext);
    }
}

void WebSocketServerSession::noteBytesRead(std::size_t count) {
    messageWindowBytes += count;
    bytesReceived.fetch_add(count, std::memory_order_relaxed);
}

// What the frames of one read queued goes out in one write.
void WebSocketServerSession::endReadBatch() {
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        readingBatch = false;
        if (closed || writing || outgoing.empty()) {
            return;
        }
        writing = true;
    }
    writeQueuedFrames();
}

void WebSocketServerSession::onFrameBytes(const asio::error_code& error, std::size_t needed) {
    if (error) {
        handleError(error, "Read error");
        return;
    }
    if (readBuffer.size() < needed) {
        handleError({}, frames.incompleteFrameError());
        return;
    }
    continueFrame();
}

bool WebSocketServerSession::dispatchFrame(ReceivedFrameAction action) {
    if (!frames.dispatch(action, *this)) {
        return false;
    }
    // Its text is built only when it is logged: this runs once per frame.
    if (action != ReceivedFrameAction::ReadNext && networkLogger.isEnabled(LogLevel::Trace)) {
        networkLogger.trace("[WebSocketServer][WebSocketSession] Reading frame...");
    }
    return true;
}

// The rule of a request body (armBodyTimer) for a message: one in progress at the start of a window
// and still at its end must have brought minimumBytesPerWindow in it. A frame trickled after a
// fast start, or a fragmented message kept open by a fragment now and then, holds what came of it
// no longer than a window or two. While reading is paused (the peer does not read our answers, or
// the owner holds) nothing is read, so nothing is asked of the peer. Nor while its message waits
// for room in the budget, but that wait may not last for ever: a message that gets no room through
// one whole window (it waits at the window's start and gets none until its end) goes (Close with
// 1013), after one to two windows of waiting, and what it held serves the others. Room it gets
// within a window clears that window (takeRoomForNextStep): a wait that follows is judged from the
// next window's start.
void WebSocketServerSession::watchMessages() {
    timer.expires_after(settings.bodyTimeout);
    std::weak_ptr<WebSocketServerSession> weak = weak_from_this();
    timer.async_wait([weak](const asio::error_code& error) {
        auto self = weak.lock();
        if (!error && self && self->stream.isOpen()) {
            self->guarded([&] { self->onMessageWindow(); });
        }
    });
}

void WebSocketServerSession::onMessageWindow() {
    if (messageAwaitingRoom) {
        bool resume = false;
        if (!roomAwaitedAtWindowStart) {
            roomAwaitedAtWindowStart = true;
        } else if (takeRoomForNextStep()) {
            // Room taken for it just now, before its news came.
            resume = true;
        } else {
            if (stream.isOpen()) {
                refuseForWantOfRoom();
            }
            return;
        }
        messageWasInProgress = false;
        messageWindowBytes = 0;
        watchMessages();
        if (resume) {
            continueFrame();
        }
        return;
    }
    roomAwaitedAtWindowStart = false;
    bool paused = false;
    {
        std::lock_guard<std::mutex> lock(outgoingMutex);
        paused = readPaused || closed;
    }
    const bool inProgress = !paused && (readBuffer.size() > 0 || frames.isFrameInProgress() ||
                                        frames.messages().isMessageInProgress());
    if (inProgress && messageWasInProgress &&
        messageWindowBytes < std::max<std::uint64_t>(settings.minimumBytesPerWindow, 1)) {
        networkLogger.warning("[WebSocketServer][WebSocketSession] A message stopped arriving, closing the "
                              "connection");
        onError("A message stopped arriving");
        closeConnection();
        return;
    }
    messageWasInProgress = inProgress;
    messageWindowBytes = 0;
    watchMessages();
}

std::uint64_t WebSocketServerSession::largestMessage(const Settings& settings) {
    // One that the whole budget cannot hold would only wait for room that never comes: it gets a
    // Close with 1009 when its frames declare it, as one over the size limit does.
    const std::uint64_t budgeted =
        settings.bufferBudget ? std::max(settings.bufferBudget->getLimit(), unbudgetedBytes) : settings.maxMessageSize;
    return std::min(settings.maxMessageSize, budgeted);
}

// What a message holds is taken from the budget as its bytes are moved out of the read buffer,
// before the step that moves them, in turn with the other connections that wait for room. When
// they do not fit, the connection reads nothing more (TCP then holds the peer back) until the room
// has been taken for it, or until the window rule ends the wait.
bool WebSocketServerSession::takeRoomForNextStep() {
    if (bufferShare.isWaiting() && !bufferShare.claim()) {
        return false;
    }
    const std::uint64_t held = frames.bytesHeld(readBuffer.size());
    const std::uint64_t wanted = held > unbudgetedBytes ? held : 0;
    const auto onRoom = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->postToIo([self] { self->guarded([&] { self->onRoomGivenBack(); }); });
        }
    };
    if (wanted <= bufferShare.held() ||
        bufferShare.growInTurn(wanted - bufferShare.held(), std::numeric_limits<std::uint64_t>::max(), onRoom)) {
        messageAwaitingRoom = false;
        roomAwaitedAtWindowStart = false;
        return true;
    }
    if (!messageAwaitingRoom) {
        networkLogger.debug("[WebSocketServer][WebSocketSession] A message of " + std::to_string(held) +
                            " bytes so far waits for room in the memory left for messages and bodies");
        messageAwaitingRoom = true;
    }
    watchPeerWhilePaused();
    return false;
}

void WebSocketServerSession::onRoomGivenBack() {
    if (messageAwaitingRoom && stream.isOpen()) {
        continueFrame();
    }
}

// A delivered or dropped message gives its bytes back at once, not when the next frame comes.
void WebSocketServerSession::giveBackMessageBytes() {
    const std::uint64_t held = frames.bytesHeld();
    if (held < bufferShare.held()) {
        bufferShare.hold(held > unbudgetedBytes ? held : 0);
    }
}

void WebSocketServerSession::refuseForWantOfRoom() {
    networkLogger.warning("[WebSocketServer][WebSocketSession] A message of " + std::to_string(frames.bytesHeld()) +
                          " bytes so far found no room in the memory left for messages and bodies "
                          "(maxBufferedBytes), closing the connection");
    onError("No memory left for the message");
    messageAwaitingRoom = false;
    frames.discard();
    bufferShare.stopWaiting();
    bufferShare.hold(0);
    if (closeSent) {
        closeConnection();
        return;
    }
    // Nothing more is read: the connection closes once this Close is written.
    startFailing();
    sendFrame(closePayload(closeTryAgainLater), WebSocketOpcode::Close, maxFragmentSize);
}

// While reading is paused, the peer's going would show only once a write to it failed, and what
// it left queued with the owner would run meanwhile: its socket is looked at instead, now and every
// pausedPeerCheckInterval while the pause lasts, and an end or a reset closes the connection as a
// read would have. Not a wait for readiness: with unread bytes in the socket (the usual reason to
// pause) that wait completes at once, again and again, and the io thread spins for the whole pause.
void WebSocketServerSession::watchPeerWhilePaused() {
    if (pauseWatched || departed || !stream.isOpen()) {
        return;
    }
    if (const asio::error_code gone = peerDeparture()) {
        readWhatThePeerLeft(gone, "Read error");
        return;
    }
    pauseWatched = true;
    pauseTimer.expires_after(pausedPeerCheckInterval);
    pauseTimer.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->pauseWatched = false;
        // A pause that has ended leaves the timer unarmed: reading costs nothing more.
        if (!error && self->stream.isOpen() && self->isReadingPaused()) {
            self->guarded([&] { self->watchPeerWhilePaused(); });
        }
    });
}

bool WebSocketServerSession::isReadingPaused() {
    if (messageAwaitingRoom) {
        return true;
    }
    std::lock_guard<std::mutex> lock(outgoingMutex);
    return readPaused && !closed;
}

// POLLRDHUP tells of the peer's end even behind bytes not read yet.
asio::error_code WebSocketServerSession::peerDeparture() {
    const int socket = stream.socket().native_handle();
    pollfd polled{socket, POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) <= 0) {
        return {};
    }
    if ((polled.revents & POLLERR) != 0) {
        int code = 0;
        socklen_t length = sizeof code;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &length);
        return code != 0 ? asio::error_code(code, asio::error::get_system_category())
                         : asio::error_code(asio::error::connection_reset);
    }
    if ((polled.revents & (POLLHUP | POLLRDHUP)) != 0) {
        return asio::error::eof;
    }
    return {};
}

void WebSocketServerSession::onPeerPong() {
    if (heartbeat) {
        heartbeat->onPong();
    }
}

bool WebSocketServerSession::onPeerClose() {
    closeReceived = true;
    networkLogger.info("[WebSocketServer][WebSocketSession] Client disconnected: " + stream.remoteEndpointText());
    return closeSent;
}

void WebSocketServerSession::deliverMessage(std::vector<std::uint8_t>& message, bool isText) {
    deliveringBytes = message.size();
    onMessage(message, isText);
    deliveringBytes = 0;
}

namespace {

// A kept message's room, and the read held while it found none.
struct KeptMessageRoom {
    explicit KeptMessageRoom(std::shared_ptr<BufferBudget> budget) : share(std::move(budget)) {}
    ~KeptMessageRoom() {
        // The room goes back before reading resumes, so that the next message finds it.
        share.hold(0);
        if (const auto session = heldReading.lock()) {
            session->releaseRoomlessKeep();
        }
    }
    BufferBudget::Share share;
    std::weak_ptr<WebSocketServerSession> heldReading;
};

} // namespace

std::shared_ptr<void> WebSocketServerSession::keepMessageRoom() {
    if (!settings.bufferBudget) {
        return nullptr;
    }
    auto kept = std::make_shared<KeptMessageRoom>(settings.bufferBudget);
    bufferShare.handTo(kept->share, deliveringBytes);
    if (kept->share.held() < deliveringBytes && !kept->share.hold(deliveringBytes)) {
        networkLogger.debug(std::string(sessionPrefix) + "No room to count a kept message of " +
                            std::to_string(deliveringBytes) + " bytes: reading waits until it is let go");
        roomlessKeeps.fetch_add(1);
        holdReading();
        kept->heldReading = weak_from_this();
    }
    return kept;
}

void WebSocketServerSession::releaseRoomlessKeep() {
    roomlessKeeps.fetch_sub(1);
    releaseReading();
}

void WebSocketServerSession::reportClose() {
    onClose();
}

void WebSocketServerSession::reportError(const std::string& error) {
    onError(error);
}

void WebSocketServerSession::startFailing() {
    failed = true;
    closeSent = true;
}

} // namespace tessaron::websocket
