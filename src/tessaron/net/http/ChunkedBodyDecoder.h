#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::http {

// Undoes the chunked transfer coding of a request body (RFC 9112 7.1) as its bytes arrive, in one
// pass: each byte is looked at once, whatever the chunks' sizes, so a body of many tiny chunks
// costs in proportion to its length. Chunk extensions are skipped, and so are trailer fields.
// Lines end with CR LF. Refused: a chunk size that is not hexadecimal or does not fit in 63 bits,
// a size followed by anything but white space before ";" and its extensions ("5 junk"), a size
// line longer than maxLineLength bytes before its CR LF (extensions included), trailer lines
// longer than maxTrailerLength bytes together (with their CR LFs, not the blank line that ends
// them), data not followed by CR LF. One thread at a time.
class TESSARON_API ChunkedBodyDecoder {
public:
    static constexpr std::size_t maxLineLength = 4096;
    static constexpr std::size_t maxTrailerLength = 16384;

    // Appends the data in bytes to out and answers how many bytes it took: all of them unless the
    // body ended (what follows is not part of it) or is malformed.
    std::size_t decode(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out);
    bool isDone() const { return stage == Stage::Done; }
    bool hasFailed() const { return stage == Stage::Failed; }
    // Why it failed.
    const std::string& getError() const { return error; }

private:
    enum class Stage { Size, SizeSpace, Extension, SizeLineEnd, Data, DataEnd, DataLineEnd, Trailer, TrailerLineEnd, Done, Failed };

    void countSizeLineByte();
    void countTrailerByte();
    void fail(const std::string& reason);

    Stage stage = Stage::Size;
    std::uint64_t chunkLeft = 0;
    bool sizeHasDigits = false;
    std::size_t lineLength = 0;
    std::size_t trailerLength = 0;
    // The trailer line being read is empty so far: a blank one ends the body.
    bool trailerLineEmpty = true;
    std::string error;
};

} // namespace tessaron::http
