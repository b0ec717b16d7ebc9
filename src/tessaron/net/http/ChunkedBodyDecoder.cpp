/*
 * Runs the chunked-body state machine one input byte at a time, except for chunk data, which is
 * copied in bulk. decode moves through the size, extension, line-end, data and trailer stages kept
 * in the members, so a size line or trailer split across calls resumes where it stopped.
 * countSizeLineByte and countTrailerByte enforce the length limits. fail records the stage and the
 * reason, and that stage ends every later call.
 */
#include "tessaron/net/http/ChunkedBodyDecoder.h"

#include <algorithm>

namespace tessaron::http {
namespace {

int hexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// No control character but tab: a NUL or a lone CR in an extension is not text.
bool isLineText(std::uint8_t c) {
    // Bytes 128 and up pass, so non-ASCII text in an extension or trailer is accepted.
    return (c >= 32 && c != 127) || c == '\t';
}

} // namespace

// The size line's text (not its CR LF) and the trailer lines with their CR LFs (not the blank
// line that ends them) count against the limits.
void ChunkedBodyDecoder::countSizeLineByte() {
    // The count rises before the test, so the 4097th counted byte of a size line is the one that
    // fails.
    if (++lineLength > maxLineLength) {
        fail("Chunk size line too long");
    }
}

void ChunkedBodyDecoder::countTrailerByte() {
    if (++trailerLength > maxTrailerLength) {
        fail("Trailers too long");
    }
}

void ChunkedBodyDecoder::fail(const std::string& reason) {
    stage = Stage::Failed;
    error = reason;
}

std::size_t ChunkedBodyDecoder::decode(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    // Once the stage is Done or Failed, later calls take nothing and return 0.
    while (at < size && stage != Stage::Done && stage != Stage::Failed) {
        const std::uint8_t c = bytes[at];
        switch (stage) {
        case Stage::Data: {
            // The data goes over at once, however long the chunk.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft, size - at));
            out.insert(out.end(), bytes + at, bytes + at + count);
            at += count;
            chunkLeft -= count;
            if (chunkLeft == 0) {
                stage = Stage::DataEnd;
            }
            // at has already moved past the copied bytes, so the shared ++at below is skipped.
            continue;
        }
        case Stage::Size:
            if (const int digit = hexValue(c); digit >= 0) {
                // Past 63 bits a size would wrap where a reader adds it up.
                if (chunkLeft > (UINT64_MAX >> 5)) {
                    fail("Chunk size too large");
                    break;
                }
                chunkLeft = chunkLeft * 16 + static_cast<std::uint64_t>(digit);
                sizeHasDigits = true;
                countSizeLineByte();
            } else if (sizeHasDigits && c == ';') {
                stage = Stage::Extension;
                countSizeLineByte();
            } else if (sizeHasDigits && (c == ' ' || c == '\t')) {
                stage = Stage::SizeSpace;
                countSizeLineByte();
            } else if (sizeHasDigits && c == '\r') {
                stage = Stage::SizeLineEnd;
            } else {
                fail("Malformed chunk size");
            }
            break;
        case Stage::SizeSpace:
            // White space after the size leads only to an extension (RFC 9112 7.1.1): "5 junk" is
            // no size.
            if (c == ';') {
                stage = Stage::Extension;
                countSizeLineByte();
            } else if (c == '\r') {
                stage = Stage::SizeLineEnd;
            } else if (c != ' ' && c != '\t') {
                fail("Malformed chunk size");
            } else {
                countSizeLineByte();
            }
            break;
        case Stage::Extension:
            if (c == '\r') {
                stage = Stage::SizeLineEnd;
            } else if (!isLineText(c)) {
                fail("Malformed chunk extension");
            } else {
                countSizeLineByte();
            }
            break;
        case Stage::SizeLineEnd:
            if (c != '\n') {
                fail("Malformed chunk size line");
            } else if (chunkLeft == 0) {
                stage = Stage::Trailer;
                trailerLineEmpty = true;
            } else {
                stage = Stage::Data;
            }
            // Reset for the next size line, whichever way this one ended.
            lineLength = 0;
            sizeHasDigits = false;
            break;
        case Stage::DataEnd:
            // Failing here bypasses fail, so no reason is set; the check after the switch fills it
            // in.
            stage = c == '\r' ? Stage::DataLineEnd : Stage::Failed;
            break;
        case Stage::DataLineEnd:
            stage = c == '\n' ? Stage::Size : Stage::Failed;
            break;
        case Stage::Trailer:
            if (c == '\r') {
                stage = Stage::TrailerLineEnd;
                if (!trailerLineEmpty) {
                    countTrailerByte();
                }
            } else if (!isLineText(c)) {
                fail("Malformed trailer");
            } else {
                trailerLineEmpty = false;
                countTrailerByte();
            }
            break;
        case Stage::TrailerLineEnd:
            if (c != '\n') {
                fail("Malformed trailer");
            } else if (trailerLineEmpty) {
                // The final LF is taken too: the returned count includes it, and any bytes after
                // it are left to the caller.
                stage = Stage::Done;
            } else {
                stage = Stage::Trailer;
                trailerLineEmpty = true;
                countTrailerByte();
            }
            break;
        case Stage::Done:
        case Stage::Failed:
            break;
        }
        if (stage == Stage::Failed && error.empty()) {
            error = "Chunk data not followed by CR LF";
        }
        // Stopping before ++at leaves the offending byte out of the returned count.
        if (stage == Stage::Failed) {
            break;
        }
        ++at;
    }
    return at;
}

} // namespace tessaron::http
