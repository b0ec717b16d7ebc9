/*
 * Checks a RIFF or RF64 WAVE file through a WavByteSource and describes its samples as a
 * WavStreamInfo. parse reads the 12-byte file header, then the ds64 chunk for RF64, then walks
 * chunks by their 8-byte headers. It reads the body of only the first "fmt " chunk, at most 40
 * bytes, and records where the first "data" chunk lies. readFormat turns that fmt body into a
 * Format, checked through encodingFor and the channel, rate and block-align limits. Every failure
 * returns an Error with a readable reason instead of throwing.
 */
#include "tessaron/media/wav/WavParser.h"

#include "tessaron/media/wav/WavHeader.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace tessaron {

namespace {

constexpr std::uint32_t maxChannels = 64;
constexpr std::uint32_t maxSampleRate = 768000;
constexpr std::uint32_t sizeOfUnknown = 0xFFFFFFFF;
constexpr std::uint16_t tagPcm = 1;
constexpr std::uint16_t tagFloat = 3;
constexpr std::uint16_t tagExtensible = 0xFFFE;

// Little-endian reads from a buffer the caller has already filled; u64 joins two u32 halves, low
// half first.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }
bool is(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

Result<WavStreamInfo> refuse(const std::string& reason) { return Error(reason); }

// The checked fmt values that parse copies into WavStreamInfo; blockAlign is never 0 once
// readFormat accepts it, so parse can divide by it.
struct Format {
    std::uint32_t sampleRate;
    std::uint32_t numberOfChannels;
    WavSampleEncoding encoding;
    std::uint32_t blockAlign;
};

// Maps a plain format tag and bit count to an encoding; any pair not listed, such as PCM of 12
// bits or float of 16, gives nullopt.
std::optional<WavSampleEncoding> encodingFor(std::uint16_t tag, std::uint16_t bits) {
    if (tag == tagPcm) {
        switch (bits) {
        case 8:
            return WavSampleEncoding::Unsigned8;
        case 16:
            return WavSampleEncoding::Signed16;
        case 24:
            return WavSampleEncoding::Signed24;
        case 32:
            return WavSampleEncoding::Signed32;
        default:
            return std::nullopt;
        }
    }
    if (tag == tagFloat) {
        if (bits == 32) {
            return WavSampleEncoding::Float32;
        }
        if (bits == 64) {
            return WavSampleEncoding::Float64;
        }
    }
    return std::nullopt;
}

// body holds min(size, 40) bytes of a "fmt " chunk of the given size.
std::optional<std::string> readFormat(const std::uint8_t* body, std::uint64_t size, Format& format) {
    // 16 bytes hold every field read below; the extensible fields at 16..39 are read only after
    // the size check for tag 0xFFFE.
    if (size < 16) {
        return "The fmt chunk is shorter than 16 bytes.";
    }
    std::uint16_t tag = u16(body);
    const std::uint16_t channels = u16(body + 2);
    const std::uint32_t sampleRate = u32(body + 4);
    const std::uint16_t blockAlign = u16(body + 12);
    const std::uint16_t bits = u16(body + 14);
    if (tag == tagExtensible) {
        // Bytes 16..17 hold the extension size, which must cover the 22 bytes up to the end of the
        // sub-format GUID.
        if (size < 40 || u16(body + 16) < 22) {
            return "The extensible fmt chunk is too short.";
        }
        // The GUID's first four bytes carry the real format tag, which then replaces 0xFFFE so the
        // same encoding and block-align checks apply.
        const std::uint32_t subFormat = u32(body + 24);
        if ((subFormat != tagPcm && subFormat != tagFloat) ||
            std::memcmp(body + 28, wavSubFormatGuidTail, sizeof(wavSubFormatGuidTail)) != 0) {
            return "Unsupported extensible sub-format.";
        }
        tag = static_cast<std::uint16_t>(subFormat);
    }
    const std::optional<WavSampleEncoding> encoding = encodingFor(tag, bits);
    if (!encoding) {
        return "Unsupported format tag " + std::to_string(tag) + " with " + std::to_string(bits) + " bits.";
    }
    if (channels == 0 || channels > maxChannels) {
        return "Unsupported channel count " + std::to_string(channels) + ".";
    }
    if (sampleRate == 0 || sampleRate > maxSampleRate) {
        return "Unsupported sample rate " + std::to_string(sampleRate) + ".";
    }
    // Example: 16-bit stereo needs a block align of 2 x 2 = 4; a file that claims 6 is refused
    // rather than read at the wrong stride.
    if (blockAlign == 0 || blockAlign != channels * bytesPerSample(*encoding)) {
        return "Inconsistent block align " + std::to_string(blockAlign) + ".";
    }
    format = {sampleRate, channels, *encoding, blockAlign};
    return std::nullopt;
}

} // namespace

Result<WavStreamInfo> WavParser::parse(const WavByteSource& source) {
    const std::uint64_t size = source.getSize();
    std::uint8_t header[12];
    // 12 bytes: the RIFF or RF64 tag, a 32-bit size that is never used here, and the WAVE form.
    if (!source.readAt(0, header, sizeof(header))) {
        return refuse("Too short for a WAV file.");
    }
    const bool rf64 = is(header, "RF64");
    if ((!rf64 && !is(header, "RIFF")) || !is(header + 8, "WAVE")) {
        return refuse("Not a RIFF WAVE file.");
    }

    std::uint64_t position = 12;
    std::uint64_t rf64DataSize = 0;
    if (rf64) {
        std::uint8_t ds64[8 + 28];
        // The ds64 header plus the 28 bytes of RIFF size, data size and sample count; its declared
        // size must fit in what follows it. Since the 36-byte read succeeded, size is at least 48
        // and the subtraction cannot wrap.
        if (!source.readAt(position, ds64, sizeof(ds64)) || !is(ds64, "ds64") || u32(ds64 + 4) < 28 ||
            u32(ds64 + 4) > size - position - 8) {
            return refuse("An RF64 file must begin with a ds64 chunk of at least 28 bytes.");
        }
        // The data size is the second 64-bit field of the ds64 body, at offset 8 + 8.
        rf64DataSize = u64(ds64 + 16);
        const std::uint64_t chunkSize = u32(ds64 + 4);
        // Chunks are padded to even length; in the library's own files the 28-byte ds64 puts
        // position at 48, the fmt chunk at 48..95 and the samples at 104.
        position += 8 + chunkSize + (chunkSize & 1);
    }

    std::optional<Format> format;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataSize = 0;
    bool haveData = false;
    std::uint8_t chunk[8];
    while (!(format && haveData)) {
        // position can pass size after an odd chunk's pad byte, so it is compared before size -
        // position is taken.
        if (position > size || size - position < 8 || !source.readAt(position, chunk, sizeof(chunk))) {
            return refuse(format ? "No data chunk." : "No fmt chunk.");
        }
        const std::uint64_t body = position + 8;
        const bool isData = is(chunk, "data");
        std::uint64_t chunkSize = u32(chunk + 4);
        // Only the data chunk of an RF64 file defers to ds64 this way; any other chunk sized
        // 0xFFFFFFFF meets the bounds check below.
        if (isData && rf64 && chunkSize == sizeOfUnknown) {
            chunkSize = rf64DataSize;
        }
        // body is at most size here because at least 8 bytes remained, so this keeps every chunk,
        // including bodies that are skipped, inside the file.
        if (chunkSize > size - body) {
            return refuse(isData ? "The data chunk runs past the end of the file." : "A chunk runs past the end of the file.");
        }
        if (is(chunk, "fmt ") && !format) {
            std::uint8_t fmt[40] = {};
            // A fmt chunk shorter than 40 bytes leaves the rest of the zeroed buffer as zeros;
            // readFormat still gets the true chunkSize for its length checks.
            const auto length = static_cast<std::size_t>(chunkSize < sizeof(fmt) ? chunkSize : sizeof(fmt));
            if (!source.readAt(body, fmt, length)) {
                return refuse("A chunk runs past the end of the file.");
            }
            Format read{};
            if (const std::optional<std::string> reason = readFormat(fmt, chunkSize, read)) {
                return refuse(*reason);
            }
            format = read;
        } else if (isData && !haveData) {
            haveData = true;
            dataOffset = body;
            dataSize = chunkSize;
        }
        // Since chunkSize <= size - body, position ends at most one past size, which the loop's
        // first check catches.
        position = body + chunkSize + (chunkSize & 1);
    }

    // Trailing bytes that make no whole frame are dropped: 1001 data bytes at block align 4 give
    // 250 frames.
    const std::uint64_t frames = dataSize / format->blockAlign;
    // RF64 data sizes can exceed what a 32-bit frame count holds, so the count is checked before
    // narrowing.
    if (frames > std::numeric_limits<std::uint32_t>::max()) {
        return refuse("More than 4294967295 frames.");
    }
    WavStreamInfo info;
    info.sampleRate = format->sampleRate;
    info.numberOfChannels = format->numberOfChannels;
    info.encoding = format->encoding;
    info.blockAlign = format->blockAlign;
    info.dataOffset = dataOffset;
    info.numberOfFrames = static_cast<std::uint32_t>(frames);
    return info;
}

} // namespace tessaron
