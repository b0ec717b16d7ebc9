#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaron::test {

// Builds WAV files chunk by chunk, well-formed or broken, for reader tests:
//
//   WavBytes().add("fmt ", fmtBody(1, 2, 44100, 16)).add("data", storedPcm(16, {1, -1})).bytes();
//
// A "RIFF" file gets its RIFF size filled in. An RF64 file starts with a ds64 chunk holding the
// real RIFF and data sizes (sample count 0, as our writer stores it), and its data chunk declares
// 0xFFFFFFFF. A chunk's declared size may be overridden to lie about its body.
class WavBytes {
public:
    explicit WavBytes(bool rf64 = false) : rf64(rf64) {}

    WavBytes& add(const std::string& id, std::vector<std::uint8_t> body,
                  std::optional<std::uint32_t> declaredSize = std::nullopt);
    std::vector<std::uint8_t> bytes() const;

private:
    struct Chunk {
        std::string id;
        std::vector<std::uint8_t> body;
        std::optional<std::uint32_t> declaredSize;
    };
    bool rf64;
    std::vector<Chunk> chunks;
};

// A 16-byte "fmt " body; the block align defaults to channels x bits / 8.
std::vector<std::uint8_t> fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t sampleRate,
                                  std::uint16_t bits, std::optional<std::uint16_t> blockAlign = std::nullopt);
// A 40-byte extensible "fmt " body with the PCM (1) or IEEE float (3) sub-format GUID.
std::vector<std::uint8_t> extensibleFmtBody(std::uint32_t subFormat, std::uint16_t channels,
                                            std::uint32_t sampleRate, std::uint16_t bits);

// Stored little-endian samples: integers of 8 (given as the stored unsigned byte), 16, 24 or 32
// bits; floats; doubles.
std::vector<std::uint8_t> storedPcm(int bits, const std::vector<std::int64_t>& values);
std::vector<std::uint8_t> storedFloats(const std::vector<float>& values);
std::vector<std::uint8_t> storedDoubles(const std::vector<double>& values);

} // namespace tessaron::test
