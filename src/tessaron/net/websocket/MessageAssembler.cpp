/*
 * Enforces the receiving side's frame rules and joins data fragments into messages. The reader
 * calls checkHeader once a header is parsed, checkLength once the payload length is known, and
 * receive with each finished frame. For a control frame receive answers with an action; for data
 * it keeps the fragment and answers DeliverMessage on the final one. Text is checked as UTF-8
 * across fragment boundaries through a carried Utf8State, and any failure records its reason and
 * drops the partial message.
 */
#include "tessaron/net/websocket/MessageAssembler.h"

#include <cstring>
#include <utility>

namespace tessaron::websocket {

MessageAssembler::MessageAssembler(Receiver receiver, std::uint64_t maxMessageBytes)
    : receiver(receiver), maxMessageBytes(maxMessageBytes) {}

// Keeps the reason for failure() and drops any partial message, so that no later frame can
// continue it.
ReceivedFrameAction MessageAssembler::fail(ReceivedFrameAction action, const char* why) {
    failureText = why;
    discard();
    return action;
}

void MessageAssembler::discard() {
    message = {};
    inProgress = false;
}

ReceivedFrameAction MessageAssembler::checkHeader(const WebSocketFrame& frame) {
    // The first broken rule sets the reason, in this order: reserved bits, reserved opcode,
    // masking for the receiving side, then control or data sequencing.
    if (frame.reservedBits != 0) {
        return fail(ReceivedFrameAction::ProtocolError, "Reserved bits set");
    }
    if (frame.isReservedOpcode()) {
        return fail(ReceivedFrameAction::ProtocolError, "Reserved opcode");
    }
    // A server must receive masked frames and a client unmasked ones.
    if (receiver == Receiver::Server && !frame.masked) {
        return fail(ReceivedFrameAction::ProtocolError, "Unmasked frame from a client");
    }
    if (receiver == Receiver::Client && frame.masked) {
        return fail(ReceivedFrameAction::ProtocolError, "Masked frame from a server");
    }
    if (frame.isControl()) {
        if (!frame.fin) {
            return fail(ReceivedFrameAction::ProtocolError, "Fragmented control frame");
        }
        // Before the extended length is read, 126 and 127 stand for longer payloads.
        if (frame.payloadLength > 125) {
            return fail(ReceivedFrameAction::ProtocolError, "Control frame over 125 bytes");
        }
        return ReceivedFrameAction::ReadNext;
    }
    // inProgress holds only between a non-final data fragment and the final one, so a continuation
    // outside it or a new data frame inside it breaks the sequence.
    if (frame.isContinuation() && !inProgress) {
        return fail(ReceivedFrameAction::ProtocolError, "Continuation without a message");
    }
    if (frame.isData() && inProgress) {
        return fail(ReceivedFrameAction::ProtocolError, "New message before the fragmented one ended");
    }
    return ReceivedFrameAction::ReadNext;
}

ReceivedFrameAction MessageAssembler::checkLength(const WebSocketFrame& frame) {
    // Control frames were already held to 125 bytes by checkHeader.
    if (frame.isControl() || !wouldExceedLimit(frame, frame.payloadLength)) {
        return ReceivedFrameAction::ReadNext;
    }
    discard();
    return ReceivedFrameAction::MessageTooLarge;
}

bool MessageAssembler::wouldExceedLimit(const WebSocketFrame& frame, std::uint64_t length) const {
    const std::uint64_t kept = frame.isContinuation() ? message.size() : 0;
    // A subtraction, so that a declared length near 2^64 cannot overflow a sum; kept stays within
    // maxMessageBytes because each fragment passed this check. Example: limit 1000, 900 kept, a
    // 150-byte continuation: 150 > 100, too large.
    return length > maxMessageBytes - kept;
}

ReceivedFrameAction MessageAssembler::receive(WebSocketFrame& frame) {
    // Repeats the header rules, so receive enforces them on any frame it is given.
    const ReceivedFrameAction checked = checkHeader(frame);
    if (checked != ReceivedFrameAction::ReadNext) {
        return checked;
    }
    if (frame.isPing()) {
        return ReceivedFrameAction::AnswerPing;
    }
    if (frame.isPong()) {
        return ReceivedFrameAction::Pong;
    }
    if (frame.isClose()) {
        return receiveClose(frame);
    }
    return receiveData(frame);
}

ReceivedFrameAction MessageAssembler::receiveClose(const WebSocketFrame& frame) {
    const std::vector<std::uint8_t>& body = frame.payload;
    if (body.empty()) {
        return ReceivedFrameAction::Close;
    }
    if (body.size() == 1) {
        return fail(ReceivedFrameAction::ProtocolError, "Close frame with a one-byte body");
    }
    // The status code is the first two bytes, high byte first: 0x03 0xE8 gives 1000.
    if (!isValidCloseCode(static_cast<std::uint16_t>(body[0] << 8 | body[1]))) {
        return fail(ReceivedFrameAction::ProtocolError, "Invalid close code");
    }
    Utf8State reason;
    // A fresh state: the reason must be valid on its own and end on a whole character.
    if (!continueUtf8(reason, body.data() + 2, body.size() - 2) || reason.pending != 0) {
        return fail(ReceivedFrameAction::InvalidText, "Close reason that is not UTF-8");
    }
    return ReceivedFrameAction::Close;
}

// Only Text, Binary and Continuation frames that checkHeader let through come here.
ReceivedFrameAction MessageAssembler::receiveData(WebSocketFrame& frame) {
    const bool continues = frame.isContinuation();
    // Checked again, now with the bytes that actually arrived.
    if (wouldExceedLimit(frame, frame.payload.size())) {
        discard();
        return ReceivedFrameAction::MessageTooLarge;
    }
    // A first fragment sets the message's type and restarts the UTF-8 state; continuations keep
    // both.
    if (!continues) {
        messageIsText = frame.isText();
        utf8 = {};
    }
    // Checked fragment by fragment, so that a message fails on its first bad byte.
    if (messageIsText && (!continueUtf8(utf8, frame.payload.data(), frame.payload.size()) ||
                          (frame.fin && utf8.pending != 0))) {
        // Pending bytes left at fin mean that the last character was cut off, for instance a final
        // fragment ending in 0xE2 0x82.
        return fail(ReceivedFrameAction::InvalidText, "Text that is not UTF-8");
    }
    if (continues) {
        message.insert(message.end(), frame.payload.begin(), frame.payload.end());
        // The fragment is in the message now: its own copy goes at once.
        frame.payload = {};
    } else {
        // The first fragment's payload becomes the message without a copy.
        message = std::move(frame.payload);
    }
    inProgress = !frame.fin;
    return frame.fin ? ReceivedFrameAction::DeliverMessage : ReceivedFrameAction::ReadNext;
}

bool MessageAssembler::continueUtf8(Utf8State& state, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // ASCII, most of any command, eight bytes at a time: a message of many megabytes is
        // checked on the network thread.
        constexpr std::uint64_t highBits = 0x8080808080808080U;
        std::uint64_t word = 0;
        // Only between characters: eight bytes with no high bit set are all ASCII, so they are
        // skipped together, and a word with a high bit stops at its start for the byte loop.
        while (state.pending == 0 && count - i >= sizeof word) {
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & highBits) != 0) {
                break;
            }
            i += sizeof word;
        }
        // The word loop may have used up the input.
        if (i == count) {
            break;
        }
        const std::uint8_t byte = bytes[i];
        if (state.pending > 0) {
            // After the first continuation byte the range goes back to 0x80..0xBF, since only the
            // byte after a lead byte is narrowed.
            if (byte < state.low || byte > state.high) {
                return false;
            }
            --state.pending;
            state.low = 0x80;
            state.high = 0xBF;
            continue;
        }
        if (byte < 0x80) {
            continue;
        }
        // 0xC0 and 0xC1 could only start overlong forms. Example: 0xE0 0x9F fails at 0x9F, while
        // 0xE0 0xA0 0x80, which is U+0800, passes.
        if (byte >= 0xC2 && byte <= 0xDF) {
            state.pending = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            state.pending = 2;
            if (byte == 0xE0) {
                state.low = 0xA0;  // overlong below U+0800
            } else if (byte == 0xED) {
                state.high = 0x9F;  // surrogates
            }
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            state.pending = 3;
            if (byte == 0xF0) {
                state.low = 0x90;  // overlong below U+10000
            } else if (byte == 0xF4) {
                state.high = 0x8F;  // past U+10FFFF
            }
        } else {
            return false;  // a stray continuation byte, C0, C1 or F5 to FF
        }
    }
    // True may still leave pending set when the input ends mid-character; callers test that.
    return true;
}

std::vector<std::uint8_t> MessageAssembler::takeMessage() {
    // Leaves the message empty.
    return std::exchange(message, {});
}

} // namespace tessaron::websocket
