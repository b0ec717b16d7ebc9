/*
 * Single-precision conversions between decibels and amplitude or power factors. Anything above 0
 * dB, or a factor above 1, clamps to 0 dB (factor 1), and non-finite input maps to the -160 dB
 * floor or its factor, so no infinity or NaN comes back.
 */
#include "tessaron/audio/Decibels.h"

#include <cmath>

namespace tessaron {

namespace {

constexpr float silenceDB = -160.0f;
constexpr float minimumAmplitude = 1e-8f;  // -160 dB
constexpr float minimumPower = 1e-16f;     // -160 dB

} // namespace

float dBToLinear(float dB) {
    if (!std::isfinite(dB) || dB < silenceDB) {
        return minimumAmplitude;
    }
    if (dB > 0.0f) {
        return 1.0f;
    }
    return std::pow(10.0f, dB / 20.0f);
}

// Finite input has no lower clamp here: -200 dB gives 1e-20, which is below minimumPower, so
// powerToDB of that result answers -160.
float dBToPower(float dB) {
    if (!std::isfinite(dB)) {
        return minimumPower;
    }
    if (dB > 0.0f) {
        return 1.0f;
    }
    return std::pow(10.0f, dB / 10.0f);
}

float linearToDB(float amplitude) {
    if (!std::isfinite(amplitude) || amplitude < minimumAmplitude) {
        return silenceDB;
    }
    if (amplitude > 1.0f) {
        return 0.0f;
    }
    return 20.0f * std::log10(amplitude);
}

float powerToDB(float power) {
    if (!std::isfinite(power) || power < minimumPower) {
        return silenceDB;
    }
    if (power > 1.0f) {
        return 0.0f;
    }
    return 10.0f * std::log10(power);
}

} // namespace tessaron
