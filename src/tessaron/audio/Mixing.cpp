#include "tessaron/audio/Mixing.h"

#include "tessaron/audio/Limit.h"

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

// The sum is written with vector types of a fixed width, one per instruction set, so it is vector
// code at every optimisation level: left to the compiler, the same loop became scalar code at -O3
// (GCC 12, its loop unroll-and-jam undoing the vectorisation), in the AVX-512 version too. The adds
// stay element-wise: every version computes the values of the plain loop.
typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats16 __attribute__((vector_size(64)));

// Vectors of frames summed together in registers: eight independent chains of adds, with room
// left for the loads in the sixteen registers of SSE and AVX2.
constexpr unsigned int sumChunkVectors = 8;

// Loads and stores of unaligned frames; memcpy of a constant size compiles to one instruction.
template <typename Floats>
[[gnu::always_inline]] inline void loadFrames(Floats& vector, const float* frames) {
    std::memcpy(&vector, frames, sizeof(Floats));
}
template <typename Floats>
[[gnu::always_inline]] inline void storeFrames(float* frames, const Floats& vector) {
    std::memcpy(frames, &vector, sizeof(Floats));
}

// Sums the frames [first, first + Vectors * lanes) of every input from `from` on onto start's,
// into out: all of a chunk's loads come before its stores, so an input that is out reads out's
// samples from before the call, and out is written once per frame instead of once per input.
template <typename Floats, unsigned int Vectors>
[[gnu::always_inline]] inline void sumChunk(const float* const* inputs, unsigned int from, unsigned int count,
                                            const float* start, float* out, unsigned int first) {
    constexpr unsigned int lanes = sizeof(Floats) / sizeof(float);
    Floats acc[Vectors];
#pragma GCC unroll 16
    for (unsigned int v = 0; v < Vectors; ++v) {
        loadFrames(acc[v], start + first + v * lanes);
    }
    for (unsigned int i = from; i < count; ++i) {
        const float* in = inputs[i] + first;
#pragma GCC unroll 16
        for (unsigned int v = 0; v < Vectors; ++v) {
            Floats frames;
            loadFrames(frames, in + v * lanes);
            acc[v] += frames;
        }
    }
#pragma GCC unroll 16
    for (unsigned int v = 0; v < Vectors; ++v) {
        storeFrames(out + first + v * lanes, acc[v]);
    }
}

template <typename Floats>
[[gnu::always_inline]] inline void sumFrames(const float* const* inputs, unsigned int from, unsigned int count,
                                             const float* start, float* out, unsigned int numberOfFrames) {
    constexpr unsigned int lanes = sizeof(Floats) / sizeof(float);
    unsigned int first = 0;
    for (; first + sumChunkVectors * lanes <= numberOfFrames; first += sumChunkVectors * lanes) {
        sumChunk<Floats, sumChunkVectors>(inputs, from, count, start, out, first);
    }
    for (; first + lanes <= numberOfFrames; first += lanes) {
        sumChunk<Floats, 1>(inputs, from, count, start, out, first);
    }
    for (; first < numberOfFrames; ++first) {
        float acc = start[first];
        for (unsigned int i = from; i < count; ++i) {
            acc += inputs[i][first];
        }
        out[first] = acc;
    }
}

#if defined(TESSARON_MULTIVERSION_LOOPS)
__attribute__((target("avx512f"))) void sumVectors(const float* const* inputs, unsigned int from, unsigned int count,
                                                   const float* start, float* out, unsigned int numberOfFrames) {
    sumFrames<Floats16>(inputs, from, count, start, out, numberOfFrames);
}

__attribute__((target("avx2"))) void sumVectors(const float* const* inputs, unsigned int from, unsigned int count,
                                                const float* start, float* out, unsigned int numberOfFrames) {
    sumFrames<Floats8>(inputs, from, count, start, out, numberOfFrames);
}

__attribute__((target("default")))
#endif
void sumVectors(const float* const* inputs, unsigned int from, unsigned int count, const float* start, float* out,
                unsigned int numberOfFrames) {
    sumFrames<Floats4>(inputs, from, count, start, out, numberOfFrames);
}

} // namespace

void sumInto(const float* const* inputs, unsigned int count, float* out, unsigned int numberOfFrames,
             bool addToOutput) {
    if (count == 0) {
        return;
    }
    sumVectors(inputs, addToOutput ? 0 : 1, count, addToOutput ? out : inputs[0], out, numberOfFrames);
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
