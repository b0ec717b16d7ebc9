/*
 * Negates samples in place. The buffer overload runs the array loop over each array that
 * forEachSampleArray yields.
 */
#include "tessaron/dsp/Inverter.h"

#include "tessaron/dsp/BufferSamples.h"

namespace tessaron {

void Inverter::process(float* samples, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = -samples[i];
    }
}

void Inverter::process(AudioBuffer<float>& buffer) const {
    forEachSampleArray(buffer, [this](float* samples, std::size_t count) { process(samples, count); });
}

} // namespace tessaron
