#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/media/wav/WavSampleEncoding.h"

#include <array>
#include <cstdint>

namespace tessaron {

// The 104 bytes that precede the samples of every WAV file the library writes: "RIFF" (or
// "RF64"), "WAVE", a 28-byte "JUNK" chunk (or "ds64"), a 40-byte extensible "fmt " chunk and the
// "data" chunk header. The file takes the RF64 form when its RIFF size (data size + 96) would
// reach 2^32: both 32-bit sizes become 0xFFFFFFFF and "ds64" holds the real sizes (sample count
// 0). Kept apart from the samples so that a writer can stream samples of any length after it.
inline constexpr std::uint32_t wavHeaderSize = 104;

// Bytes 4..15 of the extensible format's PCM and IEEE-float sub-format GUIDs, in file order;
// bytes 0..3 hold the format tag (1 or 3).
inline constexpr std::uint8_t wavSubFormatGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// encoding is Signed16 or Float32 (anything else is refused: all zeros); channels 1 .. 65535.
TESSARON_API std::array<std::uint8_t, wavHeaderSize> makeWavHeader(std::uint64_t dataSize, std::uint32_t sampleRate,
                                                                   std::uint32_t numberOfChannels,
                                                                   WavSampleEncoding encoding);

} // namespace tessaron
