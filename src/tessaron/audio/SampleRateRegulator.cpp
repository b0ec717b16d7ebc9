/*
 * Sets up every buffer it needs once, at construction. For each device block it resamples to the
 * internal rate, runs the callback in place on the internal block, resamples back to the device
 * rate and queues the result in outputRing. A block goes back to the caller only when the ring
 * holds a whole block of frames, so the ring absorbs the difference between frames in and frames
 * out.
 */
#include "tessaron/audio/SampleRateRegulator.h"

#include "tessaron/core/Logger.h"
#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <string>

namespace tessaron {

namespace {

// One second at 48 kHz each way: the largest block either conversion hands over.
constexpr unsigned int blockCapacity = 48000;

} // namespace

SampleRateRegulator::SampleRateRegulator(unsigned int sampleRate, ProcessCallback processCallback, void* userData)
    : internalSampleRate(sampleRate),
      processCallback(processCallback),
      userData(userData),
      inboundResampler(2, blockCapacity),
      outboundResampler(2, blockCapacity),
      outputRing(blockCapacity),
      internalBlock(1, blockCapacity),
      convertedBlock(1, blockCapacity) {}

SampleRateRegulator::~SampleRateRegulator() = default;

bool SampleRateRegulator::process(float* buffer, unsigned int numberOfFrames, unsigned int sampleRate) {
    TESSARON_PRECONDITION(processCallback != nullptr, false);
    float* internal = internalBlock.getData();
    const unsigned int internalFrames = inboundResampler.process(buffer, internal, sampleRate, internalSampleRate,
                                                                 numberOfFrames, blockCapacity, 1, false);
    processCallback(internal, internalFrames, userData);
    float* converted = convertedBlock.getData();
    const unsigned int convertedFrames = outboundResampler.process(internal, converted, internalSampleRate, sampleRate,
                                                                   internalFrames, blockCapacity, 1, false);

    // Clamping to the free space keeps the precondition of produce met, and the surplus is dropped
    // rather than queued.
    const unsigned int accepted = std::min(convertedFrames, outputRing.getAvailableItemsToProduce());
    if (accepted < convertedFrames && Logger::isEnabled(LogLevel::Error)) {
        Logger::error("[SampleRateRegulator] Output ring full: dropped " + std::to_string(convertedFrames - accepted) +
                      " frames.");
    }
    outputRing.produce(converted, accepted);

    // Frames queued so far stay in the ring for the next call.
    if (outputRing.getAvailableItemsToConsume() < numberOfFrames) {
        return false;
    }
    outputRing.consume(buffer, numberOfFrames);
    return true;
}

} // namespace tessaron
