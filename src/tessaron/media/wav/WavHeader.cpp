/*
 * Writes the fixed-size header of a WAV file of 16-bit PCM or 32-bit float samples into a
 * zero-filled array. HeaderWriter lays the fields one after another in little-endian order. The
 * layout is RIFF with a reserved JUNK chunk, or RF64 with a ds64 chunk once the sizes pass 32
 * bits, followed by an extensible fmt chunk and the data chunk's header.
 */
#include "tessaron/media/wav/WavHeader.h"

#include "tessaron/core/Precondition.h"

#include <cstring>

namespace tessaron {

namespace {

class HeaderWriter {
public:
    explicit HeaderWriter(std::array<std::uint8_t, wavHeaderSize>& bytes) : bytes(bytes) {}

    void tag(const char* text) { put(text, 4); }
    void u16(std::uint16_t value) { number(value, 2); }
    void u32(std::uint32_t value) { number(value, 4); }
    void u64(std::uint64_t value) { number(value, 8); }
    // Skipping is enough because the array starts zero-filled.
    void zeros(std::size_t count) { at += count; }
    void put(const void* data, std::size_t count) {
        std::memcpy(bytes.data() + at, data, count);
        at += count;
    }

private:
    void number(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            // Least significant byte first, whatever the host byte order.
            bytes[at++] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    std::array<std::uint8_t, wavHeaderSize>& bytes;
    std::size_t at = 0;
};

} // namespace

std::array<std::uint8_t, wavHeaderSize> makeWavHeader(std::uint64_t dataSize, std::uint32_t sampleRate,
                                                      std::uint32_t numberOfChannels, WavSampleEncoding encoding) {
    std::array<std::uint8_t, wavHeaderSize> bytes{};
    const bool isFloat = encoding == WavSampleEncoding::Float32;
    TESSARON_PRECONDITION(isFloat || encoding == WavSampleEncoding::Signed16, bytes);
    TESSARON_PRECONDITION(numberOfChannels >= 1 && numberOfChannels <= 0xFFFF, bytes);
    const std::uint32_t sampleBytes = bytesPerSample(encoding);
    // A block align beyond 16 bits cannot be written; the file would lie about its frames.
    TESSARON_PRECONDITION(numberOfChannels * sampleBytes <= 0xFFFF, bytes);
    const auto blockAlign = static_cast<std::uint16_t>(numberOfChannels * sampleBytes);
    // E.g. 44100 Hz 16-bit stereo gives a block align of 4 and a byte rate of 176400.
    const std::uint64_t byteRate = std::uint64_t{sampleRate} * blockAlign;

    const std::uint64_t riffSize = dataSize + (wavHeaderSize - 8);
    // The RIFF size field holds 32 bits; a larger total switches to RF64, whose 32-bit size fields
    // then read 0xFFFFFFFF while the true sizes sit in ds64.
    const bool rf64 = riffSize >= (std::uint64_t{1} << 32);
    HeaderWriter out(bytes);
    out.tag(rf64 ? "RF64" : "RIFF");
    out.u32(rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(riffSize));
    out.tag("WAVE");
    // JUNK takes the same 28 bytes as ds64, so both layouts have the same header size and data
    // offset.
    out.tag(rf64 ? "ds64" : "JUNK");
    out.u32(28);
    if (rf64) {
        out.u64(riffSize);
        out.u64(dataSize);
        out.u64(0);  // sample count: readers take the data size divided by the block align
        out.u32(0);  // table length
    } else {
        out.zeros(28);
    }
    out.tag("fmt ");
    out.u32(40);
    // Extensible format tag; the actual sample format is the subformat code written below.
    out.u16(0xFFFE);
    out.u16(static_cast<std::uint16_t>(numberOfChannels));
    out.u32(sampleRate);
    out.u32(byteRate > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(byteRate));
    out.u16(blockAlign);
    out.u16(static_cast<std::uint16_t>(sampleBytes * 8));
    out.u16(22);
    out.u16(static_cast<std::uint16_t>(sampleBytes * 8));
    out.u32(0);  // channel mask: no speaker positions
    out.u32(isFloat ? 3 : 1);
    out.put(wavSubFormatGuidTail, sizeof(wavSubFormatGuidTail));
    out.tag("data");
    out.u32(rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(dataSize));
    return bytes;
}

} // namespace tessaron
