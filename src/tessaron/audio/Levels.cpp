#include "tessaron/audio/Levels.h"

#include <cmath>

namespace tessaron {

float peakLevel(const float* samples, unsigned int count) {
    float peak = 0.0f;
    for (unsigned int i = 0; i < count; ++i) {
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
