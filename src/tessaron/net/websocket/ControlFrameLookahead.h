#pragma once

// Internal header: a server session's own.

#include "tessaron/core/Export.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaron::websocket {

// Reads a client's control frames out from behind the data frames that a server session does not
// read yet (its owner holds reading while the peer's commands wait, or the peer's replies fill the
// queue): the bytes the session reads ahead pass through filter, which takes out each Ping and
// Pong whole and hands it to the receiver, and leaves every other byte in order for the session's
// frame reader. So a peer's keepalive is answered, and its Pongs counted, however long its commands
// wait, without holding more than the look the session allows itself.
//
// It judges nothing: at a byte it does not take for part of a well-formed client frame (unmasked,
// a reserved opcode or bit, a control frame that is fragmented or too long, a length past the
// limit), and from a Close on, it passes everything on unfiltered and stops, and the frame reader
// finds the fault (or the Close) in its turn.
//
// Threads: one connection's io thread.
class TESSARON_API ControlFrameLookahead {
public:
    class Receiver {
    public:
        virtual void onLookaheadPing(std::span<const std::uint8_t> payload) = 0;
        virtual void onLookaheadPong() = 0;

    protected:
        ~Receiver() = default;
    };

    // The most filter may hold back between two calls: a whole masked control frame.
    static constexpr std::size_t maxHeldBytes = 2 + 4 + 125;

    // Starts at the first byte of a frame, after skip more bytes of the data frame in progress.
    void start(std::uint64_t skip = 0);
    // Ends a look (that holds nothing: see holdsNothing); the next start begins afresh.
    void stop();
    bool isActive() const { return state != State::Inactive; }
    // Nothing is held back: the bytes passed on so far are the stream's, up to now.
    bool holdsNothing() const { return heldSize == 0; }

    // Filters count bytes at in and writes what passes on at out, which may be in itself but no
    // further along than in minus the bytes held back at the call (so that they fit in front when
    // passed on after all). Answers how many bytes were written.
    std::size_t filter(std::uint8_t* out, const std::uint8_t* in, std::size_t count, Receiver& receiver);

private:
    enum class State {
        Inactive,
        // At a frame's first byte, or inside its header.
        Header,
        // Inside a data frame's payload: left bytes more.
        DataPayload,
        // Everything passes on (after a Close, or what was not taken for a client frame).
        PassAll,
    };
    // The header bytes read so far (a data frame's passed on, a control frame's held back) tell
    // the whole header: its size, or 0 while more of it is needed; false when the frame is not
    // one this takes.
    bool headerComplete(std::size_t& size, std::uint64_t& payloadLength) const;
    bool isControl() const { return (header[0] & 0x08) != 0; }

    State state = State::Inactive;
    std::uint64_t left = 0;
    // The current frame's header (up to 14 bytes), and a control frame held back whole.
    std::array<std::uint8_t, 14> header{};
    std::size_t headerSize = 0;
    std::array<std::uint8_t, maxHeldBytes> held{};
    std::size_t heldSize = 0;
};

} // namespace tessaron::websocket
