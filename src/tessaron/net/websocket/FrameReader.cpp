/*
 * Reads one connection's incoming WebSocket frames in three stages (header, then extended length
 * and masking key, then payload), each advance call running the current stage's step on bytes
 * already buffered. The MessageAssembler checks each header and each declared length before any
 * payload is waited for, and it receives every finished frame. It answers with an action that
 * dispatch carries out on the Connection: a Pong, the Close handshake, a delivered message, or a
 * failing Close with its status code. Between calls the reader keeps only its stage and the frame
 * under way, and the assembler keeps the message's fragments.
 */
#include "tessaron/net/websocket/FrameReader.h"

#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tessaron::websocket {

FrameReader::FrameReader(MessageAssembler::Receiver receiver, std::string prefix, std::uint64_t maxMessageBytes)
    : assembler(receiver, maxMessageBytes), logPrefix(std::move(prefix)) {}

// Names the step that was waiting when the bytes ran out; the Header case leaves the switch and
// shares the fallback text.
const char* FrameReader::incompleteFrameError() const {
    switch (stage) {
    case FrameReadStage::Length:
        return "Incomplete frame payload length";
    case FrameReadStage::Payload:
        return "Incomplete frame payload";
    case FrameReadStage::Header:
        break;
    }
    return "Incomplete frame header";
}

std::uint64_t FrameReader::bytesHeld(std::size_t incoming) const {
    if (stage != FrameReadStage::Payload || frame.isControl()) {
        return assembler.bufferedBytes();
    }
    const std::uint64_t arrived = frame.payload.size();
    // Example: 500 bytes kept, a 300-byte payload with 100 arrived, 1000 incoming: 500 + 100 +
    // min(1000, 200) = 800. Control frames and the header and length stages count only the kept
    // fragments.
    return assembler.bufferedBytes() + arrived + std::min<std::uint64_t>(incoming, frame.payloadLength - arrived);
}

bool FrameReader::nextFrameAfter(std::uint64_t& skip) const {
    if (stage == FrameReadStage::Header) {
        skip = 0;
        return true;
    }
    // Inside a length field the payload length is not known yet, and a control frame's remaining
    // bytes are not counted here.
    if (stage != FrameReadStage::Payload || frame.isControl()) {
        return false;
    }
    // Example: a 1000-byte payload with 400 arrived gives skip 600.
    skip = frame.payloadLength - frame.payload.size();
    return true;
}

void FrameReader::discard() {
    assembler.discard();
    frame = WebSocketFrame{};
    // With both reset, the next advance reads a header again.
    stage = FrameReadStage::Header;
}

bool FrameReader::controlFrameMayCome(const asio::streambuf& buffer) const {
    if (stage != FrameReadStage::Header) {
        return frame.isControl();
    }
    // Bit 0x08 of the first header byte is the top bit of the four-bit opcode, set for every
    // control opcode (0x8 to 0xF); an empty buffer may still begin either kind.
    return buffer.size() == 0 || (*static_cast<const std::uint8_t*>(buffer.data().data()) & 0x08) != 0;
}

ReceivedFrameAction FrameReader::advance(asio::streambuf& buffer) {
    const bool tracing = networkLogger.isEnabled(LogLevel::Trace);
    switch (stage) {
    case FrameReadStage::Header: {
        // Each header starts from a fresh frame, so nothing of the previous frame carries over.
        frame = WebSocketFrame{};
        parseFrameHeader(frame, buffer);
        if (tracing) {
            networkLogger.trace(logPrefix + "Frame header parsed successfully: " + frame.toString());
        }
        const ReceivedFrameAction checked = assembler.checkHeader(frame);
        // A failed check is returned as it is, with the stage left at Header; a frame that its
        // header alone completes goes straight to the assembler.
        if (checked != ReceivedFrameAction::ReadNext || frame.complete) {
            return checked != ReceivedFrameAction::ReadNext ? checked : finishFrame();
        }
        // Bytes still due for an extended length or masking key send the reader to that stage;
        // otherwise the length is known and the limit is checked at once.
        if (frameBytesNeeded(FrameReadStage::Length, frame) > 0) {
            stage = FrameReadStage::Length;
            return ReceivedFrameAction::ReadNext;
        }
        return startPayload();
    }
    case FrameReadStage::Length:
        if (!parseFrameLength(frame, buffer)) {
            // A declared length we will not allocate (up to 2^64 - 1).
            return ReceivedFrameAction::FrameTooLarge;
        }
        if (tracing) {
            networkLogger.trace(logPrefix + "Frame payload length and/or masking key parsed successfully");
        }
        if (frame.complete) {
            return finishFrame();
        }
        return startPayload();
    case FrameReadStage::Payload:
        // Takes what the buffer holds of the payload; the stage stays Payload until all of it has
        // come.
        readFramePayload(frame, buffer);
        return frame.complete ? finishFrame() : ReceivedFrameAction::ReadNext;
    }
    return ReceivedFrameAction::ReadNext;
}

ReceivedFrameAction FrameReader::startPayload() {
    const ReceivedFrameAction checked = assembler.checkLength(frame);
    if (checked != ReceivedFrameAction::ReadNext) {
        // The assembler has dropped the message already, so the next call starts afresh at a
        // header.
        stage = FrameReadStage::Header;
        return checked;
    }
    stage = FrameReadStage::Payload;
    return ReceivedFrameAction::ReadNext;
}

ReceivedFrameAction FrameReader::finishFrame() {
    if (networkLogger.isEnabled(LogLevel::Trace)) {
        networkLogger.trace(logPrefix + "Frame parsed successfully: " + frame.toString());
    }
    // Logged before receive, which may move a data frame's payload into the message or empty it.
    if (!frame.isControl() && networkLogger.isEnabled(LogLevel::Debug)) {
        networkLogger.debug(logPrefix + "Received message: " +
                            logSafe(std::string_view(reinterpret_cast<const char*>(frame.payload.data()), frame.payload.size())));
    }
    // Set before receive, so that the next advance starts a new frame whatever receive answers.
    stage = FrameReadStage::Header;
    return assembler.receive(frame);
}

bool FrameReader::dispatch(ReceivedFrameAction action, Connection& connection) {
    switch (action) {
    case ReceivedFrameAction::ReadNext:
        return true;
    case ReceivedFrameAction::AnswerPing:
        networkLogger.debug(logPrefix + "Received ping, sending pong...");
        // The Pong echoes the Ping's payload.
        connection.sendFrame(frame.payload, WebSocketOpcode::Pong, maxFragmentSize);
        return true;
    case ReceivedFrameAction::Pong:
        networkLogger.debug(logPrefix + "Received pong");
        connection.onPeerPong();
        return true;
    case ReceivedFrameAction::Close:
        // True means this side's Close went out first: the peer's Close completes the exchange and
        // the connection ends here.
        if (connection.onPeerClose()) {
            connection.reportClose();
            connection.closeConnection();
        } else {
            // Answered with the peer's status code, without its reason (none for an empty Close).
            // The answer's write completion reports the close and closes.
            const std::size_t codeBytes = std::min<std::size_t>(frame.payload.size(), 2);
            // Example: a body of 0x03 0xE8 and a reason sends only 0x03 0xE8; a one-byte body
            // never gets here, because the assembler fails it.
            connection.sendFrame(std::vector<std::uint8_t>(frame.payload.begin(), frame.payload.begin() + codeBytes),
                                 WebSocketOpcode::Close, maxFragmentSize);
        }
        // No frame is read after a Close, in either case.
        return false;
    case ReceivedFrameAction::DeliverMessage: {
        const bool isText = assembler.isText();
        // Moved out, which leaves the assembler's message empty for the next one.
        std::vector<std::uint8_t> message = assembler.takeMessage();
        connection.deliverMessage(message, isText);
        return true;
    }
    case ReceivedFrameAction::ProtocolError:
        failConnection(connection, assembler.failure(), closeProtocolError);
        return false;
    case ReceivedFrameAction::InvalidText:
        failConnection(connection, assembler.failure(), closeInvalidData);
        return false;
    case ReceivedFrameAction::MessageTooLarge:
        // Size limits use fixed texts, because those paths record no failure reason.
        failConnection(connection, messageTooLargeError, closeMessageTooBig);
        return false;
    case ReceivedFrameAction::FrameTooLarge:
        failConnection(connection, frameTooLargeError, closeMessageTooBig);
        return false;
    }
    return false;
}

void FrameReader::failConnection(Connection& connection, const std::string& reason, std::uint16_t closeCode) {
    networkLogger.error(logPrefix + "Error: " + reason);
    connection.reportError(reason);
    if (connection.hasSentClose()) {
        // Our Close is out already: a second one would break the protocol in turn.
        connection.closeConnection();
        return;
    }
    // The socket closes once this Close is written, so that the peer learns why.
    connection.startFailing();
    // startFailing comes before the send, so that this Close is the connection's last frame.
    connection.sendFrame(closePayload(closeCode), WebSocketOpcode::Close, maxFragmentSize);
}

} // namespace tessaron::websocket
