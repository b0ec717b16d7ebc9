#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <cstdint>
#include <vector>

namespace tessaron::websocket {

// What a connection does with one complete received frame.
enum class ReceivedFrameAction {
    // A fragment was stored: read the next frame.
    ReadNext,
    // takeMessage() holds a whole message (isText() its kind): deliver it, read the next frame.
    DeliverMessage,
    // Answer with a Pong carrying the frame's payload unchanged, then read the next frame.
    AnswerPing,
    // Report the Pong to the connection's Heartbeat, then read the next frame.
    Pong,
    // The peer closes: echo a Close with the frame's payload unchanged (or, when this side sent
    // its Close first, finish); read no further frame.
    Close,
    // An unknown opcode that this side ignores: log it and read the next frame.
    SkipUnknownOpcode,
    // A non-final frame that can neither start nor continue a message: report "Unexpected frame"
    // through onError and close the connection.
    UnexpectedFrame,
    // The message being reassembled would grow past its limit: report messageTooLargeError
    // through onError and close the connection. The partial message is dropped.
    MessageTooLarge,
};

// The receiving side's frame dispatch and message reassembly of one connection (the message
// buffer, whether a fragmented message is in progress and its kind). It decides; the connection
// logs, sends and calls its callbacks. One connection's network thread only.
class TESSARON_API MessageAssembler {
public:
    // Server sessions ignore unknown opcodes; the client takes them as data frames (delivered as
    // binary when final, refused when not).
    enum class UnknownOpcodes { Skip, AsData };

    explicit MessageAssembler(UnknownOpcodes unknownOpcodes = UnknownOpcodes::Skip,
                              std::uint64_t maxMessageBytes = maxMessageSize);

    // frame must be complete. Its payload may be moved into the message.
    ReceivedFrameAction receive(WebSocketFrame& frame);

    // The message of the last DeliverMessage, moved out.
    std::vector<std::uint8_t> takeMessage();
    // The kind of the last delivered message (for a fragmented one, its first frame's kind).
    bool isText() const { return messageIsText; }
    bool isMessageInProgress() const { return inProgress; }

private:
    ReceivedFrameAction receiveData(WebSocketFrame& frame);

    UnknownOpcodes unknownOpcodes;
    std::uint64_t maxMessageBytes;
    std::vector<std::uint8_t> message;
    bool inProgress = false;
    bool messageIsText = false;
};

} // namespace tessaron::websocket
