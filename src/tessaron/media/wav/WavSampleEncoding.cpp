/*
 * Sizes and decodes the sample encodings that WavParser accepts. bytesPerSample gives the stride
 * the parser checks against block align, and decodeWavSamples turns a run of stored samples into
 * floats, reading multi-byte values in place as little-endian.
 */
#include "tessaron/media/wav/WavSampleEncoding.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace tessaron {

// The 16- and 32-bit loads and the Float32 copy take host byte order as file order, so a
// big-endian build stops here.
static_assert(std::endian::native == std::endian::little, "WAV samples are read in place as little-endian");

unsigned int bytesPerSample(WavSampleEncoding encoding) {
    switch (encoding) {
    case WavSampleEncoding::Unsigned8:
        return 1;
    case WavSampleEncoding::Signed16:
        return 2;
    case WavSampleEncoding::Signed24:
        return 3;
    case WavSampleEncoding::Signed32:
    case WavSampleEncoding::Float32:
        return 4;
    case WavSampleEncoding::Float64:
        return 8;
    }
    // Reached only for a value outside the enumeration; a 0 here fails readFormat's block-align
    // check.
    return 0;
}

bool isFloatEncoding(WavSampleEncoding encoding) {
    return encoding == WavSampleEncoding::Float32 || encoding == WavSampleEncoding::Float64;
}

namespace {

// Copies rather than casts, so samples at odd offsets in the data chunk can be read.
template <typename T>
T load(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

float narrow(double value) {
    // NaN and infinities skip the clamp and convert to their float counterparts.
    if (std::isfinite(value)) {
        // Converting a double beyond float's range is undefined.
        value = value > FLT_MAX ? FLT_MAX : (value < -FLT_MAX ? -FLT_MAX : value);
    }
    return static_cast<float>(value);
}

} // namespace

void decodeWavSamples(const std::uint8_t* stored, float* out, std::size_t count, WavSampleEncoding encoding) {
    // An empty array may have no storage at all, and memcpy must not see a null pointer.
    if (count == 0) {
        return;
    }
    switch (encoding) {
    case WavSampleEncoding::Unsigned8:
        for (std::size_t i = 0; i < count; ++i) {
            // Offset binary: 0 gives -1, 128 gives 0, 255 gives 127/128.
            out[i] = static_cast<float>(static_cast<int>(stored[i]) - 128) / 128.0f;
        }
        break;
    case WavSampleEncoding::Signed16:
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<float>(load<std::int16_t>(stored + 2 * i)) / 32768.0f;
        }
        break;
    case WavSampleEncoding::Signed24:
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* s = stored + 3 * i;
            // The three bytes into the top of a 32-bit word: the sign comes along.
            const auto word = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[0]) << 8 |
                                                        static_cast<std::uint32_t>(s[1]) << 16 |
                                                        static_cast<std::uint32_t>(s[2]) << 24);
            // The arithmetic shift brings the sign back down: bytes 00 00 80 make word 0x80000000,
            // which shifts to -8388608 and gives -1.
            out[i] = static_cast<float>(word >> 8) / 8388608.0f;
        }
        break;
    case WavSampleEncoding::Signed32:
        for (std::size_t i = 0; i < count; ++i) {
            // The division is done in double and the result rounded once to float.
            out[i] = static_cast<float>(static_cast<double>(load<std::int32_t>(stored + 4 * i)) / 2147483648.0);
        }
        break;
    case WavSampleEncoding::Float32:
        // Copied bit for bit, so NaN payloads and signed zeros pass unchanged.
        std::memcpy(out, stored, count * sizeof(float));
        break;
    case WavSampleEncoding::Float64:
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = narrow(load<double>(stored + 8 * i));
        }
        break;
    }
}

} // namespace tessaron
