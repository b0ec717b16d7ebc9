/*
 * Adds one offset to samples in place: both process overloads read the atomic offset once per call
 * and share one addition loop, which the buffer overload runs on each sample array of the buffer.
 */
#include "tessaron/dsp/Offsetter.h"

#include "tessaron/dsp/BufferSamples.h"

namespace tessaron {

namespace {

void addOffset(float* samples, std::size_t count, float offset) {
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] += offset;
    }
}

} // namespace

Offsetter::Offsetter(float offset) : offset(offset) {}

void Offsetter::setOffset(float value) { offset.store(value, std::memory_order_relaxed); }

float Offsetter::getOffset() const { return offset.load(std::memory_order_relaxed); }

void Offsetter::process(float* samples, std::size_t count) const { addOffset(samples, count, getOffset()); }

void Offsetter::process(AudioBuffer<float>& buffer) const {
    const float value = getOffset();
    // Capturing the value read before the walk keeps every array on the same offset even if
    // setOffset runs meanwhile.
    forEachSampleArray(buffer, [value](float* samples, std::size_t count) { addOffset(samples, count, value); });
}

} // namespace tessaron
