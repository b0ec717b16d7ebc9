#include "tessaron/audio/SampleConversion.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(TESSARON_MULTIVERSION_LOOPS)
#include <immintrin.h>
#endif

namespace tessaron {

namespace {

// G.711 mu-law expansion: the code's bits are inverted, the 4-bit mantissa and the bias 0x84
// are shifted by the 3-bit segment, and the bias is removed again.
constexpr short int expandMuLaw(unsigned char code) {
    const int inverted = static_cast<unsigned char>(~code);
    const int magnitude = ((((inverted & 0x0F) << 3) + 0x84) << ((inverted & 0x70) >> 4)) - 0x84;
    return static_cast<short int>((inverted & 0x80) != 0 ? -magnitude : magnitude);
}

constexpr std::array<short int, 256> makeMuLawTable() {
    std::array<short int, 256> table{};
    for (int code = 0; code < 256; ++code) {
        table[static_cast<std::size_t>(code)] = expandMuLaw(static_cast<unsigned char>(code));
    }
    return table;
}

constexpr std::array<short int, 256> muLawTable = makeMuLawTable();
static_assert(muLawTable[0x00] == -32124 && muLawTable[0x80] == 32124);
static_assert(muLawTable[0x7F] == 0 && muLawTable[0xFF] == 0);

// In-place conversions view one memory block as two sample types; going through bytes with
// memcpy keeps that well defined.
template <typename To>
void storeAt(void* base, unsigned int index, To value) {
    std::memcpy(static_cast<unsigned char*>(base) + std::size_t{index} * sizeof(To), &value, sizeof(To));
}

template <typename From>
From loadAt(const void* base, unsigned int index) {
    From value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + std::size_t{index} * sizeof(From), sizeof(From));
    return value;
}

bool sameAddress(const void* a, const void* b) { return a == b; }

// Equal sample widths: in place, each sample is read before its own slot is written.
template <typename From, typename To, typename Rule>
unsigned int convertSameWidth(const From* in, To* out, unsigned int count, Rule rule) {
    static_assert(sizeof(From) == sizeof(To));
    if (sameAddress(in, out)) {
        for (unsigned int i = 0; i < count; ++i) {
            storeAt<To>(out, i, rule(loadAt<From>(in, i)));
        }
        return count;
    }
    for (unsigned int i = 0; i < count; ++i) {
        out[i] = rule(in[i]);
    }
    return count;
}

} // namespace

short int muLawToShort(unsigned char code) { return muLawTable[code]; }

// The vector part of floatToShortSamples: converts a prefix of the array with the rule of
// floatToShortSample and answers its length. The compiler keeps the clamp as selects (without
// -ffast-math it will not use min/max), several times slower than these. max/min with these
// operand orders are exact here because NaN is zeroed first. The widest version the CPU supports
// is chosen when the library loads; all give the same values.
// Helpers of the vector parts below, as named functions: lambdas in the versions of one
// multiversioned function would share one symbol, which unoptimised builds emit twice.
namespace {
#if defined(__SSE2__)
inline __m128i convertFour(const float* samples, __m128 minusOne, __m128 one, __m128 scale) {
    __m128 x = _mm_loadu_ps(samples);
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    x = _mm_min_ps(_mm_max_ps(x, minusOne), one);
    return _mm_cvttps_epi32(_mm_mul_ps(x, scale));
}
#endif
#if defined(TESSARON_MULTIVERSION_LOOPS)
__attribute__((target("avx2"))) inline __m256i convertEight(const float* samples, __m256 minusOne, __m256 one,
                                                            __m256 scale) {
    __m256 x = _mm256_loadu_ps(samples);
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    x = _mm256_min_ps(_mm256_max_ps(x, minusOne), one);
    return _mm256_cvttps_epi32(_mm256_mul_ps(x, scale));
}
#endif
} // namespace

#if defined(TESSARON_MULTIVERSION_LOOPS)
// GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused masked source and then warn
// about it.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) unsigned int floatToShortVectorPart(const float* in, short int* out,
                                                                       unsigned int count) {
    const __m512 minusOne = _mm512_set1_ps(-1.0f);
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 scale = _mm512_set1_ps(32767.0f);
    unsigned int i = 0;
    for (; i + 16 <= count; i += 16) {
        __m512 x = _mm512_loadu_ps(in + i);
        x = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x);
        x = _mm512_min_ps(_mm512_max_ps(x, minusOne), one);
        const __m512i converted = _mm512_cvttps_epi32(_mm512_mul_ps(x, scale));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtsepi32_epi16(converted));
    }
    return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

__attribute__((target("avx2"))) unsigned int floatToShortVectorPart(const float* in, short int* out,
                                                                    unsigned int count) {
    const __m256 minusOne = _mm256_set1_ps(-1.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 scale = _mm256_set1_ps(32767.0f);
    unsigned int i = 0;
    for (; i + 16 <= count; i += 16) {
        // packs works within 128-bit lanes: the permute puts the four quarters back in order.
        const __m256i packed = _mm256_packs_epi32(convertEight(in + i, minusOne, one, scale),
                                                   convertEight(in + i + 8, minusOne, one, scale));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

__attribute__((target("default")))
#endif
unsigned int floatToShortVectorPart([[maybe_unused]] const float* in, [[maybe_unused]] short int* out,
                                    [[maybe_unused]] unsigned int count) {
    unsigned int i = 0;
#if defined(__SSE2__)
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    for (; i + 8 <= count; i += 8) {
        const __m128i packed = _mm_packs_epi32(convertFour(in + i, minusOne, one, scale),
                                               convertFour(in + i + 4, minusOne, one, scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
    }
#endif
    return i;
}

unsigned int floatToShortSamples(const float* in, short int* out, unsigned int count) {
    for (unsigned int i = floatToShortVectorPart(in, out, count); i < count; ++i) {
        out[i] = floatToShortSample(in[i]);
    }
    return count;
}

unsigned int int32ToFloatSamples(const int* in, float* out, unsigned int count) {
    return convertSameWidth(in, out, count, int32ToFloatSample);
}

unsigned int floatToInt32Samples(const float* in, int* out, unsigned int count) {
    return convertSameWidth(in, out, count, floatToInt32Sample);
}

void shortToInt32Samples(const short int* in, int* out, unsigned int count) {
    if (sameAddress(in, out)) {
        for (unsigned int i = count; i-- > 0;) {
            storeAt<int>(out, i, shortToInt32Sample(loadAt<short int>(in, i)));
        }
        return;
    }
    for (unsigned int i = 0; i < count; ++i) {
        out[i] = shortToInt32Sample(in[i]);
    }
}

unsigned int shortToFloatSamples(const short int* in, float* out, unsigned int count) {
    if (sameAddress(in, out)) {
        void* memory = out;
        shortToInt32Samples(in, static_cast<int*>(memory), count);
        int32ToFloatSamples(static_cast<const int*>(memory), out, count);
        return count;
    }
    for (unsigned int i = 0; i < count; ++i) {
        out[i] = shortToFloatSample(in[i]);
    }
    return count;
}

void muLawToShortArray(const unsigned char* in, short int* out, int count) {
    for (int i = count - 1; i >= 0; --i) {
        const unsigned char code = loadAt<unsigned char>(in, static_cast<unsigned int>(i));
        storeAt<short int>(out, static_cast<unsigned int>(i), muLawTable[code]);
    }
}

unsigned int muLawToFloatArray(const unsigned char* in, float* out, int count) {
    if (count <= 0) {
        return 0;
    }
    void* memory = out;
    muLawToShortArray(in, static_cast<short int*>(memory), count);
    return shortToFloatSamples(static_cast<const short int*>(memory), out, static_cast<unsigned int>(count));
}

} // namespace tessaron
