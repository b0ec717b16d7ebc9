#include "tessaron/audio/Levels.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessaron {

float peakLevel(const float* samples, unsigned int count) {
    float peak = 0.0f;
    unsigned int i = 0;
#if defined(__SSE2__)
    // maxps(x, peak) is `x > peak ? x : peak` lane by lane (a NaN never wins), the rule of the loop
    // below, which the compiler will not vectorise without -ffast-math. Lanes keep their own peaks.
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 lanesA = _mm_setzero_ps();
    __m128 lanesB = _mm_setzero_ps();
    for (; i + 8 <= count; i += 8) {
        lanesA = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitudeMask), lanesA);
        lanesB = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitudeMask), lanesB);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, lanesA);
    _mm_storeu_ps(lanes + 4, lanesB);
    for (const float lane : lanes) {
        if (lane > peak) {
            peak = lane;
        }
    }
#endif
    for (; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) {
            peak = magnitude;
        }
    }
    return peak;
}

float rmsLevel(const float* samples, unsigned int count) {
    if (count == 0) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (unsigned int i = 0; i < count; ++i) {
        sum += samples[i] * samples[i];
    }
    return std::sqrt(sum / static_cast<float>(count));
}

short int rmsLevel(const short int* samples, unsigned int count) {
    if (count == 0) {
        return 0;
    }
    float sum = 0.0f;
    for (unsigned int i = 0; i < count; ++i) {
        const float sample = samples[i];
        sum += sample * sample;
    }
    const float rms = std::sqrt(sum / static_cast<float>(count));
    return rms >= 32767.0f ? short{32767} : static_cast<short int>(rms);
}

} // namespace tessaron
