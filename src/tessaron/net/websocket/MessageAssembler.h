#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <cstdint>
#include <vector>

namespace tessaron::websocket {

// What a connection does with a received frame.
enum class ReceivedFrameAction {
    // A fragment was stored (or, from checkHeader, the frame may be read on): read on.
    ReadNext,
    // takeMessage() holds a whole message (isText() its kind): deliver it, read the next frame.
    DeliverMessage,
    // Answer with a Pong carrying the frame's payload unchanged, then read the next frame.
    AnswerPing,
    // Report the Pong to the connection's Heartbeat, then read the next frame.
    Pong,
    // The peer closes with a valid Close (empty, or a valid code and a UTF-8 reason): answer
    // with a Close carrying its status code alone (or, when this side sent its Close first,
    // finish); read no further frame.
    Close,
    // The frame breaks the protocol (failure() tells how): report it through onError, send a
    // Close with closeProtocolError and close the connection; read no further frame.
    ProtocolError,
    // A text message or a Close's reason is not UTF-8: as ProtocolError, with closeInvalidData.
    InvalidText,
    // The message being reassembled would grow past its limit: report messageTooLargeError
    // through onError, send a Close with closeMessageTooBig and close the connection. The partial
    // message is dropped.
    MessageTooLarge,
    // The frame declares a payload above maxFramePayloadLength (FrameReader only): as
    // MessageTooLarge, with frameTooLargeError.
    FrameTooLarge,
};

// The receiving side's checks, frame dispatch and message reassembly of one connection (the
// message buffer, whether a fragmented message is in progress, its kind and how far its text is
// valid UTF-8). It decides; the connection logs, sends and calls its callbacks. One connection's
// network thread only.
class TESSARON_API MessageAssembler {
public:
    // Which end receives: a server takes only masked frames, a client only unmasked ones.
    enum class Receiver { Server, Client };

    explicit MessageAssembler(Receiver receiver, std::uint64_t maxMessageBytes = maxMessageSize);

    // What the frame's first two bytes already decide (its payload need not be read):
    // ProtocolError for set RSV bits, a reserved opcode, the wrong masking for this receiver, a
    // fragmented control frame or one over 125 bytes, a Text or Binary frame while a fragmented
    // message is unfinished, and a Continuation with no message started; ReadNext otherwise.
    ReceivedFrameAction checkHeader(const WebSocketFrame& frame);
    // Once a data frame's length is known, before its payload is read: MessageTooLarge when the
    // message would grow past its limit with it, so that an oversized message is refused on what
    // its frames declare, before its bytes are buffered. ReadNext otherwise.
    ReceivedFrameAction checkLength(const WebSocketFrame& frame);

    // frame must be complete. Runs checkHeader first, and checks a Close's body: ProtocolError
    // for one byte or a code that may not be sent, InvalidText for a reason that is not UTF-8.
    // Its payload may be moved into the message. After ProtocolError, InvalidText or
    // MessageTooLarge the connection reads nothing more.
    ReceivedFrameAction receive(WebSocketFrame& frame);

    // The message of the last DeliverMessage, moved out.
    std::vector<std::uint8_t> takeMessage();
    // The kind of the last delivered message (for a fragmented one, its first frame's kind).
    bool isText() const { return messageIsText; }
    bool isMessageInProgress() const { return inProgress; }
    // The fragments of the message in progress kept so far.
    std::size_t bufferedBytes() const { return message.size(); }
    // Drops the message in progress.
    void discard();
    // Why the last ProtocolError or InvalidText was given.
    const char* failure() const { return failureText; }

private:
    // A UTF-8 decoder's position between bytes: the continuation bytes still due and the range
    // the next one must fall in (which rules out overlong forms, surrogates and code points past
    // U+10FFFF).
    struct Utf8State {
        std::uint8_t pending = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
    };

    ReceivedFrameAction fail(ReceivedFrameAction action, const char* why);
    bool wouldExceedLimit(const WebSocketFrame& frame, std::uint64_t length) const;
    ReceivedFrameAction receiveClose(const WebSocketFrame& frame);
    ReceivedFrameAction receiveData(WebSocketFrame& frame);
    static bool continueUtf8(Utf8State& state, const std::uint8_t* bytes, std::size_t count);

    Receiver receiver;
    std::uint64_t maxMessageBytes;
    std::vector<std::uint8_t> message;
    bool inProgress = false;
    bool messageIsText = false;
    Utf8State utf8;
    const char* failureText = "";
};

} // namespace tessaron::websocket
