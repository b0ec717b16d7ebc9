#include "tessaron/audio/Mixing.h"

#include "tessaron/audio/Limit.h"
#include "tessaron/audio/Multiversion.h"

#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaron {

namespace {

inline float toOutput(float mix, float) {
    return limit(std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max(), mix);
}

inline short int toOutput(float mix, short int) {
    // Truncate toward zero, then clamp: two full-scale channels give 32767, not a wrapped value.
    const float clamped = mix == mix ? limit(-32768.0f, 32767.0f, mix) : 0.0f;
    return static_cast<short int>(clamped);
}

float scaleFor(unsigned int numberOfChannels, bool normalize) {
    return normalize ? 1.0f / static_cast<float>(numberOfChannels) : 1.0f;
}

// Frames summed together in registers: eight SSE registers, two AVX or one AVX-512 vector.
constexpr unsigned int sumChunkFrames = 32;

// The frames [first, first + Width) of every input summed onto start (out's samples or the first
// input's, already in acc).
template <unsigned int Width>
inline void sumChunk(const float* const* inputs, unsigned int from, unsigned int count, unsigned int first,
                     float* acc) {
    for (unsigned int i = from; i < count; ++i) {
        const float* in = inputs[i] + first;
        for (unsigned int k = 0; k < Width; ++k) {
            acc[k] += in[k];
        }
    }
}

} // namespace

TESSARON_MULTIVERSION void sumInto(const float* const* inputs, unsigned int count, float* out,
                                   unsigned int numberOfFrames, bool addToOutput) {
    if (count == 0) {
        return;
    }
    const float* start = addToOutput ? out : inputs[0];
    const unsigned int from = addToOutput ? 0 : 1;
    unsigned int first = 0;
    for (; first + sumChunkFrames <= numberOfFrames; first += sumChunkFrames) {
        float acc[sumChunkFrames];
        for (unsigned int k = 0; k < sumChunkFrames; ++k) {
            acc[k] = start[first + k];
        }
        sumChunk<sumChunkFrames>(inputs, from, count, first, acc);
        for (unsigned int k = 0; k < sumChunkFrames; ++k) {
            out[first + k] = acc[k];
        }
    }
    for (; first < numberOfFrames; ++first) {
        float acc[1] = {start[first]};
        sumChunk<1>(inputs, from, count, first, acc);
        out[first] = acc[0];
    }
}

template <typename T>
void mixPlanarToMono(const T* const* in, T* out, unsigned int numberOfChannels, unsigned int numberOfFrames,
                     bool normalize) {
    if (numberOfChannels == 0) {
        return;
    }
    if (numberOfChannels == 1) {
        if (in[0] != out) {
            std::memmove(out, in[0], std::size_t{numberOfFrames} * sizeof(T));
        }
        return;
    }
    const float scale = scaleFor(numberOfChannels, normalize);
    if (numberOfChannels == 2) {
        const T* left = in[0];
        const T* right = in[1];
        unsigned int f = 0;
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, float>) {
            // Four frames at a time. Without -ffast-math the compiler keeps limit() as selects;
            // maxps/minps with these operand orders are exactly limit(), NaN passing through.
            const __m128 zero = _mm_setzero_ps();
            const __m128 scaleVector = _mm_set1_ps(scale);
            const __m128 lowest = _mm_set1_ps(std::numeric_limits<float>::lowest());
            const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
            for (; f + 4 <= numberOfFrames; f += 4) {
                const __m128 sum = _mm_add_ps(_mm_add_ps(zero, _mm_loadu_ps(left + f)), _mm_loadu_ps(right + f));
                const __m128 mix = _mm_mul_ps(sum, scaleVector);
                _mm_storeu_ps(out + f, _mm_min_ps(largest, _mm_max_ps(lowest, mix)));
            }
        }
#endif
        for (; f < numberOfFrames; ++f) {
            const float sum = 0.0f + static_cast<float>(left[f]) + static_cast<float>(right[f]);
            out[f] = toOutput(sum * scale, T{});
        }
        return;
    }
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        float sum = 0.0f;
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            sum += static_cast<float>(in[c][f]);
        }
        out[f] = toOutput(sum * scale, T{});
    }
}

template <typename T>
void mixInterleavedToMono(const T* in, T* out, unsigned int numberOfChannels, unsigned int numberOfFrames,
                          bool normalize) {
    if (numberOfChannels == 0) {
        return;
    }
    if (numberOfChannels == 1) {
        if (in != out) {
            std::memmove(out, in, std::size_t{numberOfFrames} * sizeof(T));
        }
        return;
    }
    const float scale = scaleFor(numberOfChannels, normalize);
    for (unsigned int f = 0; f < numberOfFrames; ++f) {
        const T* frame = in + std::size_t{f} * numberOfChannels;
        float sum = 0.0f;
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            sum += static_cast<float>(frame[c]);
        }
        out[f] = toOutput(sum * scale, T{});
    }
}

template void mixPlanarToMono<short int>(const short int* const*, short int*, unsigned int, unsigned int, bool);
template void mixPlanarToMono<float>(const float* const*, float*, unsigned int, unsigned int, bool);
template void mixInterleavedToMono<short int>(const short int*, short int*, unsigned int, unsigned int, bool);
template void mixInterleavedToMono<float>(const float*, float*, unsigned int, unsigned int, bool);

} // namespace tessaron
