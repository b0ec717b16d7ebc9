#pragma once

// Internal header: it names asio types (through FrameCodec.h), so it is not installed.

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/MessageAssembler.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::websocket {

// The frame reading of one connection, the same for a server session and the client: the three
// parsing steps on the connection's read buffer, the protocol checks (a frame that breaks them
// fails as soon as its header is read, and one that would take its message past the limit as soon
// as its length is, before its payload is waited for) and reassembly. The connection reads bytes
// until bytesNeeded() are buffered and acts on what advance() answers. One connection's network
// thread only.
class TESSARON_API FrameReader {
public:
    // What dispatch asks of its connection (a server's session or the client).
    class Connection {
    public:
        virtual void sendFrame(const std::vector<std::uint8_t>& payload, WebSocketOpcode opcode,
                               std::uint64_t maxFragment) = 0;
        virtual void onPeerPong() = 0;
        // The peer's Close arrived (the connection logs it): true when this side sent its Close
        // first.
        virtual bool onPeerClose() = 0;
        // This side has sent its Close (a side sends one at most).
        virtual bool hasSentClose() const = 0;
        // The message is the connection's to keep.
        virtual void deliverMessage(std::vector<std::uint8_t>& message, bool isText) = 0;
        virtual void reportClose() = 0;
        virtual void reportError(const std::string& error) = 0;
        // The peer broke the protocol: the Close that follows is the connection's last frame, and
        // the socket closes once it is written.
        virtual void startFailing() = 0;
        virtual void closeConnection() = 0;

    protected:
        ~Connection() = default;
    };

    // logPrefix starts the reader's log lines ("[WebSocketClient] "); a message may hold at most
    // maxMessageBytes.
    FrameReader(MessageAssembler::Receiver receiver, std::string logPrefix,
                std::uint64_t maxMessageBytes = maxMessageSize);

    // The bytes the buffer must hold before advance runs.
    std::size_t bytesNeeded() const { return frameBytesNeeded(stage, frame); }
    // True unless what comes next is known to be (part of) a data frame: the frame being read is
    // a control frame, or the buffer starts a control frame, or it is empty. A connection that
    // reads no data meanwhile still reads (and answers) control frames while this holds.
    bool controlFrameMayCome(const asio::streambuf& buffer) const;
    // Some of a frame has been read, not all (its payload is read as it arrives, out of the
    // connection's buffer).
    bool isFrameInProgress() const { return stage != FrameReadStage::Header; }
    // Where the next frame starts in what is still to be read, when that is known: after skip more
    // bytes of the data frame in progress (0 between frames). False inside a frame's length field
    // or a control frame.
    bool nextFrameAfter(std::uint64_t& skip) const;
    // onError's text when the connection ends while the current step waits for bytes.
    const char* incompleteFrameError() const;
    // What the message being read holds (the fragments kept and what has come of the data frame
    // under way), with incoming more bytes of that frame, as many as it still lacks: what the next
    // advance on a buffer of incoming bytes makes it hold. A declared length counts for nothing.
    std::uint64_t bytesHeld(std::size_t incoming = 0) const;
    // Drops the message and the frame under way (the connection reads no further).
    void discard();

    // One parsing step; ReadNext while the frame is incomplete. Any other action concerns the
    // frame just read (lastFrame()), and the next call starts a new frame.
    ReceivedFrameAction advance(asio::streambuf& buffer);
    // The frame of the last action other than ReadNext (a Ping's or Close's payload).
    const WebSocketFrame& lastFrame() const { return frame; }
    MessageAssembler& messages() { return assembler; }

    // Acts on an action of advance() through the connection: Pong for a Ping, a Pong to the
    // heartbeat, the peer's Close answered with its status code (or the exchange finished), a
    // message delivered, and on a broken rule or limit onError, a Close with its code (unless this
    // side sent its Close already) and the end of the connection. False when no further frame is
    // read.
    bool dispatch(ReceivedFrameAction action, Connection& connection);

private:
    ReceivedFrameAction finishFrame();
    // The step after the frame's length became known.
    ReceivedFrameAction startPayload();
    void failConnection(Connection& connection, const std::string& reason, std::uint16_t closeCode);

    MessageAssembler assembler;
    const std::string logPrefix;
    WebSocketFrame frame;
    FrameReadStage stage = FrameReadStage::Header;
};

} // namespace tessaron::websocket
