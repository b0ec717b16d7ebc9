/*
 * Assembles WAV byte images. WavBytes keeps chunks in insertion order, and bytes() writes each one
 * as a tag, a size and a body, then wraps them in a RIFF or RF64 header. The free functions build
 * fmt bodies and sample data to pass to add. Every number is written least significant byte first.
 */
#include "support/WavBytes.h"

#include <cstring>

namespace tessaron::test {

namespace {

void putTag(std::vector<std::uint8_t>& out, const std::string& id) {
    // Takes exactly four characters of id, so each tag is expected to be four characters long.
    out.insert(out.end(), id.begin(), id.begin() + 4);
}

void putNumber(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        // Byte i holds bits 8i to 8i+7, so 0x1234 over 2 bytes gives 0x34, 0x12, and higher bytes
        // beyond the count are dropped.
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

WavBytes& WavBytes::add(const std::string& id, std::vector<std::uint8_t> body,
                        std::optional<std::uint32_t> declaredSize) {
    chunks.push_back({id, std::move(body), declaredSize});
    return *this;
}

std::vector<std::uint8_t> WavBytes::bytes() const {
    std::vector<std::uint8_t> content;
    std::uint64_t dataSize = 0;
    for (const Chunk& chunk : chunks) {
        putTag(content, chunk.id);
        // An override is written as given, even when it disagrees with the body actually stored.
        std::uint32_t size = chunk.declaredSize.value_or(static_cast<std::uint32_t>(chunk.body.size()));
        if (chunk.id == "data") {
            dataSize = chunk.body.size();
            // dataSize keeps the last data chunk's real length for ds64. Under RF64 its declared
            // size becomes 0xFFFFFFFF unless overridden.
            if (rf64 && !chunk.declaredSize) {
                size = 0xFFFFFFFF;
            }
        }
        putNumber(content, size, 4);
        content.insert(content.end(), chunk.body.begin(), chunk.body.end());
        // An odd body gets one pad byte, which its declared size does not count.
        if (chunk.body.size() % 2 != 0) {
            content.push_back(0);
        }
    }
    std::vector<std::uint8_t> file;
    putTag(file, rf64 ? "RF64" : "RIFF");
    // The size counts the WAVE tag (4), the ds64 chunk's 8-byte header and 28-byte body (36), and
    // all chunks. For example, a RIFF file with a 24-byte fmt chunk and a 12-byte data chunk gives
    // 4 + 24 + 12 = 40.
    const std::uint64_t riffSize = 4 + (rf64 ? 36 : 0) + content.size();
    putNumber(file, rf64 ? 0xFFFFFFFF : riffSize, 4);
    putTag(file, "WAVE");
    if (rf64) {
        putTag(file, "ds64");
        // The ds64 body holds three 64-bit fields (RIFF size, data size, sample count) and a
        // 32-bit count, so 8 + 8 + 8 + 4 = 28.
        putNumber(file, 28, 4);
        putNumber(file, riffSize, 8);
        putNumber(file, dataSize, 8);
        putNumber(file, 0, 8);
        putNumber(file, 0, 4);
    }
    file.insert(file.end(), content.begin(), content.end());
    return file;
}

std::vector<std::uint8_t> fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t sampleRate,
                                  std::uint16_t bits, std::optional<std::uint16_t> blockAlign) {
    // For example, 2 channels of 16 bits give a default align of 4 bytes.
    const std::uint16_t align = blockAlign.value_or(static_cast<std::uint16_t>(channels * bits / 8));
    std::vector<std::uint8_t> body;
    putNumber(body, tag, 2);
    putNumber(body, channels, 2);
    putNumber(body, sampleRate, 4);
    // The byte rate is sampleRate times align, computed in 64 bits and then cut to 4 bytes: 44100
    // x 4 = 176400.
    putNumber(body, std::uint64_t{sampleRate} * align, 4);
    putNumber(body, align, 2);
    putNumber(body, bits, 2);
    return body;
}

std::vector<std::uint8_t> extensibleFmtBody(std::uint32_t subFormat, std::uint16_t channels,
                                            std::uint32_t sampleRate, std::uint16_t bits) {
    std::vector<std::uint8_t> body = fmtBody(0xFFFE, channels, sampleRate, bits);
    // Extends the 16-byte body by 2 + 2 + 4 + 4 + 12 = 24 bytes to reach 40: the extension size,
    // valid bits, a zero channel mask, the sub-format code and the remaining GUID bytes.
    putNumber(body, 22, 2);
    putNumber(body, bits, 2);
    putNumber(body, 0, 4);
    putNumber(body, subFormat, 4);
    const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), tail, tail + 12);
    return body;
}

std::vector<std::uint8_t> storedPcm(int bits, const std::vector<std::int64_t>& values) {
    std::vector<std::uint8_t> out;
    for (std::int64_t value : values) {
        // The cast keeps the two's-complement low bytes, so -1 at 16 bits stores 0xFF, 0xFF.
        putNumber(out, static_cast<std::uint64_t>(value), bits / 8);
    }
    return out;
}

std::vector<std::uint8_t> storedFloats(const std::vector<float>& values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(float));
    // Copies the host's in-memory layout, which matches little-endian file order only on a
    // little-endian host.
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

std::vector<std::uint8_t> storedDoubles(const std::vector<double>& values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(double));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

} // namespace tessaron::test
