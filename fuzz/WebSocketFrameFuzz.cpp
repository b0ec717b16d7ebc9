// Bytes from a WebSocket peer through the frame parsers and the message assembler, as a server
// session and as the client read them: any input is read frame by frame until it runs out or the
// connection would fail, without reading past the bytes or allocating from a declared length.
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/MessageAssembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace tessaron::websocket;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A frame parsed from the wire encodes back to the same payload.
void checkReencoding(const WebSocketFrame& frame) {
    asio::streambuf buffer;
    const auto encoded = encodeFrame(frame.payload, frame.fin, frame.opcode, true);
    buffer.commit(asio::buffer_copy(buffer.prepare(encoded.size()), asio::buffer(encoded)));
    WebSocketFrame again;
    check(parseFrameHeader(again, buffer));
    check(parseFrameLength(again, buffer));
    if (!again.isComplete()) {
        check(readFramePayload(again, buffer));
    }
    check(again.payload == frame.payload && again.fin == frame.fin && again.opcode == frame.opcode);
}

void readAs(MessageAssembler::UnknownOpcodes role, const std::uint8_t* data, std::size_t size) {
    asio::streambuf buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(size), asio::buffer(data, size)));
    MessageAssembler assembler(role, 64);  // a small message limit, so that it is reached
    while (buffer.size() >= 2) {
        WebSocketFrame frame;
        check(parseFrameHeader(frame, buffer));
        if (!frame.isComplete()) {
            const std::size_t lengthBytes = frame.extendedLengthBytes + (frame.masked ? 4 : 0);
            if (buffer.size() < lengthBytes) {
                return;
            }
            if (!parseFrameLength(frame, buffer)) {
                check(frame.payloadLength <= maxFramePayloadLength);
                return;
            }
        }
        if (!frame.isComplete()) {
            if (buffer.size() < frame.payloadLength) {
                return;
            }
            check(readFramePayload(frame, buffer));
        }
        check(frame.isComplete() && frame.payload.size() == frame.payloadLength);
        checkReencoding(frame);
        switch (assembler.receive(frame)) {
        case ReceivedFrameAction::DeliverMessage:
            check(assembler.takeMessage().size() <= 64);
            break;
        case ReceivedFrameAction::AnswerPing:
            check(!splitMessageIntoFrames(frame.payload, WebSocketOpcode::Pong, 7, false).empty());
            break;
        case ReceivedFrameAction::Close:
        case ReceivedFrameAction::UnexpectedFrame:
        case ReceivedFrameAction::MessageTooLarge:
            return;
        default:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAs(MessageAssembler::UnknownOpcodes::Skip, data, size);
    readAs(MessageAssembler::UnknownOpcodes::AsData, data, size);
    return 0;
}
