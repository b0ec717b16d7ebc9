#pragma once

#include "tessaron/core/Export.h"

namespace tessaron {

// Decibel conversions in single precision. Amplitude and power convert to decibels in
// -160 .. 0 (-160 is the floor for silence, non-finite and negative input); decibels convert to
// an amplitude factor in 1e-8 .. 1. The power factor has no -160 dB floor.

// Not finite or below -160: 1e-8. Above 0: 1. Otherwise 10^(dB / 20).
TESSARON_API float dBToLinear(float dB);
// Not finite: 1e-16. Above 0: 1. Otherwise 10^(dB / 10).
TESSARON_API float dBToPower(float dB);
// Not finite or below 1e-8: -160. Above 1: 0. Otherwise 20 log10(amplitude).
TESSARON_API float linearToDB(float amplitude);
// Not finite or below 1e-16: -160. Above 1: 0. Otherwise 10 log10(power).
TESSARON_API float powerToDB(float power);

} // namespace tessaron
