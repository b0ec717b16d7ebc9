#pragma once

// Internal header: it names asio types (through SessionStream), so it is not installed. Owners
// see a server's connections as WebSocketSession.

#include "tessaron/core/Export.h"
#include "tessaron/net/http/HostCheck.h"
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/HttpResponse.h"
#include "tessaron/net/websocket/BufferBudget.h"
#include "tessaron/net/websocket/ControlFrameLookahead.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/FrameReader.h"
#include "tessaron/net/websocket/Heartbeat.h"
#include "tessaron/net/websocket/MessageAssembler.h"
#include "tessaron/net/websocket/OutgoingFrames.h"
#include "tessaron/net/websocket/PeerProgress.h"
#include "tessaron/net/websocket/PingBacklog.h"
#include "tessaron/net/websocket/SessionStream.h"
#include "tessaron/net/websocket/WebSocketFrame.h"
#include "tessaron/net/websocket/WebSocketSession.h"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tessaron::websocket {

// What a peer may send before its request is handled: a longer head is answered 431, a longer
// request target 414.
inline constexpr std::size_t maxRequestHeadSize = 16384;
inline constexpr std::size_t maxRequestTargetLength = 8192;
// Request bodies up to this size are read whole; longer ones go to the handler in chunks.
inline constexpr std::uint64_t maxWholeBodySize = 52428800;
inline constexpr std::uint64_t bodyChunkSize = 8388608;
// What a connection's body or message may hold outside the server's BufferBudget: one read's worth.
// Bodies streamed while the budget is spent go in pieces of this size.
inline constexpr std::uint64_t unbudgetedBytes = 65536;
// What may wait to be written to one connection. From the high-water mark on, the session reads
// no more data frames from its peer, and an owner that answers on a thread of its own (the control
// server's command thread) starts no further answer (awaitQueueRoom), until the queue is back
// under half of it, so that a peer's own answers (replies, audio blocks) cannot outgrow what it
// reads: they hold at most the mark and one answer. Control frames are still read and answered
// (a Pong replaces one that has not left, so they queue one at most). 1 MiB is some 10,000 command replies
// or hundreds of audio blocks, far more than any client that reads keeps in flight, and 100
// connections at the mark hold 100 MiB. Answers are always queued. What comes unasked
// (notifications, broadcasts: send) is refused once maxQueuedBytes of it waits, which leaves room
// for bursts: the connection is then reset. A message larger than that still goes out on a queue
// that holds less.
inline constexpr std::size_t queueHighWaterMark = 1048576;
inline constexpr std::size_t maxQueuedBytes = 8388608;

// One accepted connection of a WebSocketServer: one HTTP request, or one WebSocket conversation
// after an upgrade. Always owned through shared pointers: every pending read, write and timer
// holds its session, and the server's table holds it until the connection closes.
//
// Threads: everything runs on the server's io thread except send, close, sendPing and
// requestCloseConnection, which any thread may call (they encode on the calling thread and
// append to the outgoing queue under its mutex), and the heartbeat's own thread, which pings
// and hands its timeout to the io thread. Frames go out only after the 101 response has been
// written, and nothing is posted to the io thread once the connection is closed or abandoned.
//
// Reading: the io thread serves every connection of the server, so one turn reads and handles
// frames for at most a time slice; a peer that sends faster than its frames are handled waits for
// its next turn behind the others' (see continueFrame). A message takes from the server's
// BufferBudget as its bytes move out of the read buffer, never for what its frames only declare;
// when they find no room, nothing more is read until its turn for room comes, or until it has gone
// without any through one whole window (onMessageWindow). While reading is paused for the queue or
// the owner's hold, a plain TCP connection still reads ahead, up to a read's worth in its buffer,
// and takes the peer's Pings and Pongs out from behind its data frames (ControlFrameLookahead):
// the peer's keepalive is answered, and its Pongs counted, while its commands wait. Once that look
// is full (or over TLS, or while a message waits for room), the socket is looked at twice a second
// (not waited on for readiness, which unread bytes would end at once, again and again).
//
// A peer that goes (its end or reset seen by a read, by that look, or by a failed write) has every
// whole message it sent before it went read and handed to the owner first, whatever held reading,
// as long as the memory total has room for them: an owner that keeps some commands of a departed
// peer (a page that frees what it made as it goes) gets them. Then the owner is told onClose, and
// the departure is logged once, at info level: a peer leaving is no fault of the server's. Over TLS
// the connection closes at once.
//
// Writing: one write at a time takes every queued frame (up to a limit) in one system call,
// straight from the io thread when the socket accepts it, asynchronously for what it does not.
// Frames queued while the io thread handles what one read brought (replies, pongs) wait for the
// end of that read's frames and go out together. A thread that called writeFromThisThread (the
// control server's command thread) writes its data messages to a plain TCP socket itself when
// no write is in progress, without blocking and under the queue's mutex (so the socket cannot
// close meanwhile): a reply then costs the io thread no wake-up. What the socket does not take
// is left to the io thread. While such a thread holds its writes (HeldWrites), what it queues
// waits for the holder's release.
//
// A peer that does not read: from queueHighWaterMark on, the session reads only control frames
// from it and its owner answers nothing more until its queue drains; an unasked message that finds
// maxQueuedBytes of unasked ones waiting is dropped and the connection reset (answers never are);
// and a connection (WebSocket or HTTP response) whose peer takes nothing from its socket
// (PeerProgress) while a write waits, for the drain timeout, is reset, with one warning. A slow
// reader is not stuck: it takes bytes however long a write waits. The heartbeat queues no Ping
// behind waiting frames, and counts no late Pong while the peer is taking the bytes that wait
// for it, nor when it has sent some since the Ping (PingBacklog), nor while its Pong may sit
// unread behind what reading paused on: a peer is never closed for what the server left unread.
class TESSARON_API WebSocketServerSession final : public WebSocketSession,
                                                  private FrameReader::Connection,
                                                  private ControlFrameLookahead::Receiver,
                                                  public std::enable_shared_from_this<WebSocketServerSession> {
public:
    using DisconnectHandler = std::function<void(std::uint32_t sessionId)>;
    using HttpHandler = std::function<void(const http::HttpRequest& request, http::HttpResponse& response)>;
    using PathValidator = std::function<bool(const std::string& path)>;
    using UpgradeValidator = std::function<bool(const http::HttpRequest& request, http::HttpResponse& refusal)>;
    // Whether the body of a request with this head will be read; false with the refusal.
    using BodyCheck = std::function<bool(const http::HttpRequest& head, http::HttpResponse& refusal)>;
    using AfterReading = std::function<void()>;
    using QueueRoomHandler = std::function<void()>;

    struct Settings {
        // The key in the server's table.
        std::uint32_t sessionId = 0;
        // Called each time the connection is closed (the server removes the session).
        DisconnectHandler onDisconnect;
        // Answers plain HTTP requests (the server's router).
        HttpHandler httpHandler;
        PathValidator pathValidator;
        UpgradeValidator upgradeValidator;
        // Asked before a body whose client waits for "100 Continue" (empty: every body is read).
        BodyCheck bodyCheck;
        // When set, a request (upgrades included) whose Host does not name the server is
        // answered 421 (Misdirected Request).
        std::shared_ptr<const http::HostCheck> hostCheck;
        std::chrono::milliseconds requestTimeout{10000};
        // A peer that takes none of the bytes waiting for it for this long is reset.
        std::chrono::milliseconds drainTimeout{60000};
        // A request body or a WebSocket message that brings fewer than minimumBytesPerWindow in
        // one window of bodyTimeout ends the connection (WebSocketServerOptions).
        std::chrono::milliseconds bodyTimeout{30000};
        std::uint64_t minimumBytesPerWindow = 8192;
        // A message may hold at most this many bytes (and at most bufferBudget's limit).
        std::uint64_t maxMessageSize = websocket::maxMessageSize;
        // Shared by the server's connections (none: unbounded).
        std::shared_ptr<BufferBudget> bufferBudget;
    };

    WebSocketServerSession(SessionStream stream, Settings settings);
    // Stops the heartbeat before anything else is released.
    ~WebSocketServerSession() override;

    // A message the peer did not ask for (a notification, a broadcast): refused, and the
    // connection reset, once maxQueuedBytes of such messages wait.
    void send(const std::vector<std::uint8_t>& payload, bool isText, std::uint64_t maxFrameSize) override;
    // The answer to a message read from this connection: always queued. The read pause (and an
    // owner that answers elsewhere, through awaitQueueRoom) bounds what these hold.
    void sendReply(std::span<const std::uint8_t> payload, bool isText);
    // send, for bytes held elsewhere than a vector.
    void sendUnasked(std::span<const std::uint8_t> payload, bool isText, std::uint64_t maxFrameSize);
    void close(const std::vector<std::uint8_t>& payload) override;
    // A payload over 125 bytes is logged and sent all the same.
    void sendPing(const std::vector<std::uint8_t>& payload);
    // From now on the calling thread writes its own data messages when it can (see above).
    static void writeFromThisThread();
    // Writes what was queued while held (HeldWrites). Any thread.
    void writeHeld();

    // The TLS handshake when there is TLS, then the request head. Io thread.
    void start();
    std::uint32_t getSessionId() const { return settings.sessionId; }
    // Io thread: called once the frames of each read have been handled, however many messages
    // it held (an owner that queues work per message hands it on there, all at once).
    void setAfterReading(AfterReading handler) { afterReading = std::move(handler); }
    // True once the 101 response has been written.
    bool isUpgraded() const { return upgraded.load(); }
    // True while queued frames wait to be written on an open connection.
    bool isWriting();
    // Any thread: the connection is closed on the io thread.
    void requestCloseConnection();
    // Only once the io thread has ended for good: stops the heartbeat, drops what is queued and
    // closes the socket on the calling thread; nothing is posted afterwards.
    void abandon();
    // Any thread: while holds outnumber releases, no frame after the one being handled is read
    // (an owner that queues work per message stops a peer that sends more than it can take).
    // A release may come before its hold.
    void holdReading();
    void releaseReading();
    // What waits to be written, as OutgoingFrames counts it. Any thread.
    std::size_t getQueuedBytes() const { return queuedBytes.load(std::memory_order_relaxed); }
    // For an owner that answers the peer's messages on a thread of its own: true when what waits
    // has reached queueHighWaterMark, so the next answer must wait. The queue room handler then
    // runs once, on the io thread (or the one that abandons the session), when the queue is back
    // under half the mark or the connection has closed. The handler is set before the connection
    // opens (the server's session handler) and must not wait for the io thread.
    bool awaitQueueRoom();
    void setQueueRoomHandler(QueueRoomHandler handler) { queueRoomHandler = std::move(handler); }
    // Io thread, from the message handler, for an owner that keeps the message's bytes after the
    // handler returns (a command waiting for its thread): what keeps them counted in the server's
    // BufferBudget until it is let go, on any thread. A message that came within a read took no
    // room as it came: it takes some now, and when there is none it stays uncounted and this
    // connection is read no further until it is let go, so that each connection holds at most a
    // read's worth of kept messages outside the total. Null without a budget.
    std::shared_ptr<void> keepMessageRoom();
    // Any thread: a kept message that found no room has been let go.
    void releaseRoomlessKeep();

private:
    struct StreamState {
        std::uint64_t bytesReceived = 0;
        std::uint64_t totalBytes = 0;
    };
    using RequestPointer = std::shared_ptr<http::HttpRequest>;
    static constexpr char sessionPrefix[] = "[WebSocketServer][WebSocketSession] ";

    // Connection life (WebSocketServerSession.cpp).
    void sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode,
                   std::uint64_t maxFragmentSize) override;
    void queueMessage(std::span<const std::uint8_t> payload, WebSocketOpcode opcode, std::uint64_t maxFragmentSize,
                      bool unasked);
    void writeQueuedFrames();
    void onFramesWritten(const asio::error_code& error, std::size_t count);
    void dropFramesWritten(std::size_t count);
    bool writeQueuedNow();
    void writeOrPost();
    void postToIo(std::function<void()> work);
    void closeConnection() override;
    // A departure (the peer's end or reset) is logged at info level and told as onClose; other
    // errors at error level and told as onError.
    void handleError(const asio::error_code& error, const std::string& context);
    static bool isDeparture(const asio::error_code& error);
    void failOnException(const std::string& what) noexcept;
    template <typename Step>
    void guarded(Step&& step) noexcept;
    void startRequestTimer();
    // True when the read's error ended a connection that brought no request (it is logged).
    bool endedWithoutRequest(const asio::error_code& error);
    void startHeartbeat();
    // Heartbeat thread: before each Ping, and when its Pong is late.
    bool pingGoesOut();
    bool excusesLatePong();
    // Under outgoingMutex: the peer's Pong may sit unread behind the bytes reading paused on.
    bool pongMayWaitUnread();
    PingBacklog::Counts heartbeatCounts() const;
    // Once upgraded, on the io thread: bytes came from the peer.
    void noteBytesRead(std::size_t count);
    // Writing on the io thread: every asynchronous write goes through writeWatched, and a peer
    // that takes nothing of it for the drain timeout is closed.
    template <typename Buffers, typename Handler>
    void writeWatched(const Buffers& buffers, Handler&& handler);
    void watchDrain();
    void onDrainTimer();
    void dropConnection();
    // Under outgoingMutex, whenever the queue changed.
    void queueChanged();
    void resumeReadingLocked();

    // Frames (WebSocketServerSessionFrames.cpp).
    void readFrame();
    void continueFrame();
    // True when this turn stops for the queue or the owner's hold; reading resumes from
    // queueChanged or releaseReading.
    bool pauseReading();
    void yieldTurn();
    void endReadBatch();
    bool readArrivedBytes(std::size_t most = readChunkSize);
    static constexpr std::size_t readChunkSize = 65536;
    // While reading is paused for the queue or a hold: reads ahead through the look-ahead, up to
    // unbudgetedBytes in the read buffer, then watches the socket (watchPeerWhilePaused).
    void lookAheadWhilePaused();
    bool startLookahead();
    void onLookaheadPing(std::span<const std::uint8_t> payload) override;
    void onLookaheadPong() override;
    // The peer has gone (a failed write, the pause's look at its socket): what it sent before is
    // read and handled first, then the connection closes (endDeparture). Plain TCP once upgraded;
    // otherwise it closes at once.
    void readWhatThePeerLeft(const asio::error_code& error, const std::string& context);
    void endDeparture();
    void onFrameBytes(const asio::error_code& error, std::size_t needed);
    bool dispatchFrame(ReceivedFrameAction action);
    // Takes from the budget what the message under way will hold after the next step; false, and
    // the connection waits its turn for room (or still waits), when that does not fit.
    bool takeRoomForNextStep();
    void onRoomGivenBack();
    void giveBackMessageBytes();
    // A message that waited too long for room: the connection fails with closeTryAgainLater.
    void refuseForWantOfRoom();
    static std::uint64_t largestMessage(const Settings& settings);
    // While reading is paused (for the queue, the owner's hold or room): a peer that ends or
    // resets the connection meanwhile closes it, seen within pausedPeerCheckInterval.
    void watchPeerWhilePaused();
    bool isReadingPaused();
    asio::error_code peerDeparture();
    // What the frame reader's dispatch asks of this session.
    void onPeerPong() override;
    bool onPeerClose() override;
    bool hasSentClose() const override { return closeSent; }
    void deliverMessage(std::vector<std::uint8_t>& message, bool isText) override;
    void reportClose() override;
    void reportError(const std::string& error) override;
    void startFailing() override;

    // HTTP (WebSocketServerSessionHttp.cpp; bodies in WebSocketServerSessionBodies.cpp). A head ends at CR LF CR LF, after any empty lines
    // before the request line; a line ended by LF alone is answered 400 as soon as it arrives, a
    // version other than HTTP/1.0 and 1.1 505. Every final response carries Date (RFC 9110 6.6.1;
    // the interim 100 and 101 need none).
    void readRequestHead();
    void handleRequestHead(std::size_t headSize);
    void refuseRequest(const http::HttpResponse& response);
    void handleUpgrade(const RequestPointer& request);
    void sendUpgradeResponse(const http::HttpRequest& request);
    void handlePlainRequest(const RequestPointer& request);
    // "100 Continue" first when the client waits for it (or the final answer when the body will
    // not be read), then the body.
    void continueWithBody(const RequestPointer& request);
    void readBody(const RequestPointer& request);
    // Counts bytes of a body in the share (a read's worth needs no room): false when the budget has
    // no room for them while half of it stays free, the part that bodies may hold (see readBody).
    bool holdArrived(std::uint64_t bytes);
    http::HttpResponse handleHttpRequest(const http::HttpRequest& request);
    // Asks the handler for a streamed body and hands it what has arrived (arrived, or else what
    // the read buffer holds) as the first piece.
    void streamRequestBody(const RequestPointer& request, std::vector<std::uint8_t> arrived);
    // A body read whole that finds no room for its bytes goes on streamed.
    void continueStreamed(const RequestPointer& request);
    // The route's response, unless the handler answers later.
    void answerRequest(const RequestPointer& request);
    void readNextBodyChunk(const RequestPointer& request, const std::shared_ptr<StreamState>& state);
    // A streamed body's read failed: its handler learns so, and the connection ends.
    void failStreamedBody(const RequestPointer& request, const asio::error_code& error);
    // Reads until readBuffer holds at least wanted bytes (asking for readAhead bytes at least),
    // then calls done (with an error, timed_out when the body stalled, if it cannot). The body's
    // windows start with its first read and run until endBodyWatch; their clock stops while the
    // session, not the peer, holds the body up (pauseBodyWatch).
    using BodyRead = std::function<void(const asio::error_code& error)>;
    void readBodyUntil(std::size_t wanted, BodyRead done, std::size_t readAhead = 0);
    // Moves what the read buffer holds of a body read whole into the request, reading on until
    // it is all there (or until its bytes find no room).
    void fillRequestBody(const RequestPointer& request);
    void watchBody();
    void endBodyWatch() {
        readingBody = false;
        bodyWatchPaused = false;
    }
    void armBodyTimer(std::chrono::steady_clock::duration window);
    void pauseBodyWatch();
    void resumeBodyWatch();
    // A body in chunks (Transfer-Encoding): decoded as it comes, handed on in pieces.
    struct ChunkedBody;
    void streamChunkedBody(const RequestPointer& request);
    void decodeChunkedBody(const RequestPointer& request, const std::shared_ptr<ChunkedBody>& body);
    void readChunkedBody(const RequestPointer& request, const std::shared_ptr<ChunkedBody>& body);
    // Once upgraded: ends a connection whose message in progress stalls (see bodyTimeout).
    void watchMessages();
    void onMessageWindow();
    void deliverBodyChunk(const RequestPointer& request, const std::shared_ptr<StreamState>& state,
                          std::vector<std::uint8_t> chunk, bool isLast);
    // Hands one piece of a body to its handler and ends the body on its last piece or a refusal;
    // true when more is wanted.
    bool handBodyPiece(const RequestPointer& request, const std::vector<std::uint8_t>& piece, bool isLast);
    // Hands a streamed piece on (handBodyPiece), or keeps it while the handler is deferred; readOn
    // reads the rest of the body, now or once the piece has found room.
    void passBodyPiece(const RequestPointer& request, std::vector<std::uint8_t> piece, bool isLast,
                       std::function<void()> readOn);
    void keepBodyPiece(std::vector<std::uint8_t> piece, bool isLast, std::function<void()> readOn);
    // Room has been set aside for the piece that waited for it.
    void onKeepRoom();
    // The deferred handler's callbacks have come (HttpRequest::startBody).
    void startDeferredBody(std::function<bool(const std::vector<std::uint8_t>&, bool)> onChunk,
                           std::function<void(bool, const std::string&)> onComplete);
    // The kept body goes, unhanded (an answer or the connection's end came first).
    void dropKeptBody();
    void respond(const http::HttpResponse& response);
    void sendWholeResponse(const http::HttpResponse& response);
    void sendStreamingResponse(const std::shared_ptr<http::HttpResponse>& response);
    void sendNextChunk(const std::shared_ptr<http::HttpResponse>& response);
    void sendFinalChunk();
    // A streamed body of known length: the head, then the producer's pieces as the peer takes them.
    struct SizedBody;
    void sendSizedResponse(const http::HttpResponse& response);
    void sendNextPiece(const std::shared_ptr<SizedBody>& body);
    // Writes the response's last bytes, logs the outcome, then closes.
    void writeLastAndClose(std::vector<std::uint8_t> lastBytes, const char* failure, const char* success);
    void closeAfterResponse();
    void drainAndClose(std::size_t drained);
    std::vector<std::uint8_t> takeBytes(std::size_t count);

    const Settings settings;
    SessionStream stream;
    // What this connection's body or message holds of the server's budget. Io thread.
    BufferBudget::Share bufferShare{settings.bufferBudget};

    // Io thread only.
    asio::streambuf readBuffer;
    asio::steady_timer timer;
    std::size_t headSearchFrom = 0;
    bool requestHandled = false;
    bool responseStarted = false;
    // While a request body is read: what came in the current window, and whether it stalled.
    bool readingBody = false;
    bool bodyStalled = false;
    std::uint64_t bodyWindowBytes = 0;
    // Once upgraded: bytes read in the current window, and whether a message was in progress
    // when it began.
    std::uint64_t messageWindowBytes = 0;
    bool messageWasInProgress = false;
    // Refused requests may leave unread bytes: drain them before closing, so that the peer gets
    // the refusal instead of a reset.
    bool drainBeforeClose = false;
    // A read of the request body is under way; once answered, it drains instead.
    bool bodyReadPending = false;
    bool drainingBody = false;
    // The body's window is stopped while the session holds reading up: what was left of it, and
    // the window's number (a wait that had fired as it was cancelled judges no later window).
    bool bodyWatchPaused = false;
    std::chrono::steady_clock::duration bodyWindowLeft{};
    std::uint64_t bodyWindowNumber = 0;
    // The body's last piece was handed, or the handler refused one: nothing more is handed.
    bool bodyEnded = false;
    // A deferred body (HttpRequest::bodyDeferred) until its handler starts it: its request, the
    // pieces kept meanwhile in arrival order (keptShare counts them, within half the total), and
    // a piece that waits for room to be kept (one read's worth, outside the total), with what
    // reads on once it is kept. The request holds this session (sendResponse): both are let go
    // when the body starts, is answered or the connection closes.
    RequestPointer deferredRequest;
    std::deque<std::vector<std::uint8_t>> keptPieces;
    bool keptLast = false;
    BufferBudget::Share keptShare{settings.bufferBudget};
    bool awaitingRoom = false;
    std::vector<std::uint8_t> pieceAwaitingRoom;
    bool pieceAwaitingRoomIsLast = false;
    std::function<void()> readOnAfterRoom;
    FrameReader frames{MessageAssembler::Receiver::Server, "[WebSocketServer][WebSocketSession] ",
                       largestMessage(settings)};
    // The message under way waits for room in the budget (read by the heartbeat: its Pong cannot
    // be read meanwhile); the socket is watched while reading is paused. And it has waited since
    // the start of the current message window without getting any room (onMessageWindow).
    std::atomic<bool> messageAwaitingRoom{false};
    bool roomAwaitedAtWindowStart = false;
    // The size of the message being handed to the owner, while it is.
    std::uint64_t deliveringBytes = 0;
    // Reading ahead while paused, and whether that look covers all that has come (the heartbeat
    // reads it: a Pong behind what is not looked at is excused).
    ControlFrameLookahead lookahead;
    std::atomic<bool> lookaheadCovers{false};
    // A wait for the socket to become readable is pending.
    bool readWaitArmed = false;
    // The peer has gone and what it left is being read (readWhatThePeerLeft), and why it went.
    bool departed = false;
    asio::error_code departure;
    std::string departureContext;
    // The peer's Close came (its departure is no news then).
    bool closeReceived = false;
    // Kept messages that found no room and are not let go yet: a departed peer's bytes are read
    // no further meanwhile.
    std::atomic<int> roomlessKeeps{0};
    // Looks at the socket of a paused connection now and then (watchPeerWhilePaused): armed only
    // while reading is paused. Half a second sees a peer go well within a second, and a thousand
    // paused connections cost the io thread two thousand wake-ups a second, a poll each.
    static constexpr std::chrono::milliseconds pausedPeerCheckInterval{500};
    asio::steady_timer pauseTimer;
    bool pauseWatched = false;
    // The peer broke the protocol: the connection closes once our Close is written.
    bool failed = false;
    std::unique_ptr<Heartbeat> heartbeat;
    AfterReading afterReading;
    QueueRoomHandler queueRoomHandler;
    // The frames of the write in progress (kept to reuse their memory).
    std::vector<std::span<const std::uint8_t>> gatheredFrames;
    std::vector<asio::const_buffer> gatheredBuffers;
    // The frames of a write by a thread that writes for itself, under outgoingMutex (not a
    // thread_local: that thread may write at exit, after its thread_local objects have gone).
    std::vector<std::span<const std::uint8_t>> directFrames;
    // The last read took all the socket had (within one continueFrame only).
    bool socketDrained = false;
    asio::steady_timer drainTimer;
    bool drainTimerArmed = false;
    bool awaitingWrite = false;
    static constexpr int drainChecks = static_cast<int>(PeerProgress::lookWindow);
    int idleDrainChecks = 0;
    PeerProgress drainProgress;
    // Bytes the socket has taken, counted by the io thread and by a thread that writes directly.
    std::atomic<std::uint64_t> bytesTaken{0};
    // Bytes read from the peer once upgraded, counted by the io thread, read by the heartbeat.
    std::atomic<std::uint64_t> bytesReceived{0};
    // Mirrors of outgoing's size and the owner's holds, read by the reading loop without the lock.
    std::atomic<std::size_t> queuedBytes{0};
    std::atomic<int> readHolds{0};

    // Set by close on any thread, read on the io thread.
    std::atomic<bool> closeSent{false};
    std::atomic<bool> upgraded{false};

    // Guarded by outgoingMutex.
    std::mutex outgoingMutex;
    OutgoingFrames outgoing;
    bool writing = false;
    // The io thread is handling the frames of one read: what is queued meanwhile goes out in one
    // write when it is done, instead of one wake-up and one write each.
    bool readingBatch = false;
    // Queued frames wait in a HeldWrites until it releases this session.
    bool held = false;
    // The connection is closed (or abandoned): nothing more is queued or posted.
    bool closed = false;
    // Reading stopped for the queue or a hold and waits to be resumed.
    bool readPaused = false;
    // Unasked messages passed maxQueuedBytes: the connection is closing.
    bool overflowed = false;
    // The peer has gone: nothing more is queued for it.
    bool peerLeft = false;
    PingBacklog pingBacklog;
    // awaitQueueRoom answered true and the queue room handler has not been told since.
    bool roomAwaited = false;
};

// Runs one step of the connection; an exception ends this connection only.
template <typename Step>
void WebSocketServerSession::guarded(Step&& step) noexcept {
    try {
        step();
    } catch (const std::exception& exception) {
        failOnException(exception.what());
    } catch (...) {
        failOnException("unknown exception");
    }
}

template <typename Buffers, typename Handler>
void WebSocketServerSession::writeWatched(const Buffers& buffers, Handler&& handler) {
    awaitingWrite = true;
    watchDrain();
    stream.asyncWrite(buffers, bytesTaken,
                      [self = shared_from_this(), handler = std::forward<Handler>(handler)](
                          const asio::error_code& error, std::size_t count) mutable {
                          self->awaitingWrite = false;
                          if (error && !self->stream.isOpen()) {
                              // Closed meanwhile on purpose (a stalled peer, a timeout, a failure),
                              // which was told and logged then.
                              return;
                          }
                          handler(error, count);
                      });
}

} // namespace tessaron::websocket
