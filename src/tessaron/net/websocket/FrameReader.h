#pragma once

// Internal header: it names asio types (through FrameCodec.h), so it is not installed.

#include "tessaron/core/Export.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/MessageAssembler.h"
#include "tessaron/net/websocket/WebSocketFrame.h"

#include <asio/streambuf.hpp>

#include <cstddef>
#include <string>

namespace tessaron::websocket {

// The frame reading of one connection, the same for a server session and the client: the three
// parsing steps on the connection's read buffer, the protocol checks (a frame that breaks them
// fails as soon as its header is read, before its payload is waited for) and reassembly. The
// connection reads bytes until bytesNeeded() are buffered and acts on what advance() answers.
// One connection's network thread only.
class TESSARON_API FrameReader {
public:
    // logPrefix starts the trace lines ("[WebSocketClient] ").
    FrameReader(MessageAssembler::Receiver receiver, std::string logPrefix);

    // The bytes the buffer must hold before advance runs.
    std::size_t bytesNeeded() const { return frameBytesNeeded(stage, frame); }
    FrameReadStage currentStage() const { return stage; }
    // onError's text when the connection ends while the current step waits for bytes.
    const char* incompleteFrameError() const;

    // One parsing step; ReadNext while the frame is incomplete. Any other action concerns the
    // frame just read (lastFrame()), and the next call starts a new frame.
    ReceivedFrameAction advance(asio::streambuf& buffer);
    // The frame of the last action other than ReadNext (a Ping's or Close's payload).
    const WebSocketFrame& lastFrame() const { return frame; }
    MessageAssembler& messages() { return assembler; }

private:
    ReceivedFrameAction finishFrame();

    MessageAssembler assembler;
    const std::string logPrefix;
    WebSocketFrame frame;
    FrameReadStage stage = FrameReadStage::Header;
};

} // namespace tessaron::websocket
