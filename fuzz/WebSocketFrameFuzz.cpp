// Bytes from a WebSocket peer through the frame parsers and the message assembler, as a server
// session and as the client read them: any input is read frame by frame until it runs out or the
// connection would fail, without reading past the bytes or allocating from a declared length.
// A model written apart from the assembler says when the connection must fail: a frame breaking
// a framing rule fails on its header, a text message fails as soon as its bytes cannot be UTF-8,
// a Close fails when its body is one byte, its code may not be sent or its reason is not UTF-8,
// and everything else is delivered as sent.
#include "support/Utf8Model.h"

#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/MessageAssembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tessaron::websocket;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t messageLimit = 64;  // small, so that it is reached

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isUtf8(const Bytes& bytes) {
    return fuzzmodel::isUtf8(bytes.data(), bytes.size());
}

// Some continuation of the bytes is UTF-8: an unfinished last character can still be completed.
bool canStillBeUtf8(const Bytes& bytes) {
    if (isUtf8(bytes)) {
        return true;
    }
    for (const std::uint8_t second : {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF}) {
        Bytes completed = bytes;
        completed.push_back(second);
        for (int more = 0; more < 3; ++more) {
            if (isUtf8(completed)) {
                return true;
            }
            completed.push_back(0x80);
        }
    }
    return false;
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

// RFC 6455 7.4: the codes a peer may send, those defined there and registered since (1012 to 1014),
// and the range left to libraries and applications. 1004 to 1006 and 1015 never travel.
bool isSendableCloseCode(unsigned code) {
    for (const unsigned defined : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014}) {
        if (code == defined) {
            return true;
        }
    }
    return code >= 3000 && code <= 4999;
}

// A Close body is empty, or a sendable code followed by a UTF-8 reason (RFC 6455 5.5.1, 7.1.6).
ReceivedFrameAction closeAnswer(const Bytes& body) {
    if (body.empty()) {
        return ReceivedFrameAction::Close;
    }
    if (body.size() == 1 || !isSendableCloseCode(static_cast<unsigned>(body[0]) << 8 | body[1])) {
        return ReceivedFrameAction::ProtocolError;
    }
    if (!isUtf8(Bytes(body.begin() + 2, body.end()))) {
        return ReceivedFrameAction::InvalidText;
    }
    return ReceivedFrameAction::Close;
}

struct Model {
    MessageAssembler::Receiver receiver;
    bool inProgress = false;
    bool isText = false;
    Bytes message{};

    // Whether the frame, by its header alone, fails the connection.
    bool breaksFraming(const WebSocketFrame& frame) const {
        const auto opcode = static_cast<unsigned>(frame.opcode);
        const bool control = opcode >= 8;
        if (frame.reservedBits != 0 || (opcode >= 3 && opcode <= 7) || opcode >= 11) {
            return true;
        }
        if (frame.masked != (receiver == MessageAssembler::Receiver::Server)) {
            return true;
        }
        if (control) {
            return !frame.fin || frame.payloadLength > 125;
        }
        return opcode == 0 ? !inProgress : inProgress;
    }
};

void readAs(MessageAssembler::Receiver receiver, const std::uint8_t* data, std::size_t size) {
    asio::streambuf buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(size), asio::buffer(data, size)));
    MessageAssembler assembler(receiver, messageLimit);
    Model model{receiver};
    while (buffer.size() >= 2) {
        WebSocketFrame frame;
        check(parseFrameHeader(frame, buffer));
        const bool broken = model.breaksFraming(frame);
        const ReceivedFrameAction onHeader = assembler.checkHeader(frame);
        check(broken == (onHeader == ReceivedFrameAction::ProtocolError));
        check(broken || onHeader == ReceivedFrameAction::ReadNext);
        if (broken) {
            return;
        }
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
        const Bytes payload = frame.payload;
        const ReceivedFrameAction action = assembler.receive(frame);
        if (frame.isClose()) {
            check(action == closeAnswer(payload));
            return;
        }
        if (frame.isPing() || frame.isPong()) {
            check(action == (frame.isPing() ? ReceivedFrameAction::AnswerPing : ReceivedFrameAction::Pong));
            continue;
        }
        if (!frame.isContinuation()) {
            model.isText = frame.isText();
            model.message.clear();
        }
        if (model.message.size() + payload.size() > messageLimit) {
            check(action == ReceivedFrameAction::MessageTooLarge);
            return;
        }
        model.message.insert(model.message.end(), payload.begin(), payload.end());
        const bool textFails = model.isText && !(frame.fin ? isUtf8(model.message) : canStillBeUtf8(model.message));
        if (textFails) {
            check(action == ReceivedFrameAction::InvalidText);
            return;
        }
        if (!frame.fin) {
            check(action == ReceivedFrameAction::ReadNext && assembler.isMessageInProgress());
            model.inProgress = true;
            continue;
        }
        check(action == ReceivedFrameAction::DeliverMessage);
        check(assembler.isText() == model.isText && assembler.takeMessage() == model.message);
        model.inProgress = false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    readAs(MessageAssembler::Receiver::Server, data, size);
    readAs(MessageAssembler::Receiver::Client, data, size);
    return 0;
}
