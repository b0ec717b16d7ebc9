/*
 * Implements ResamplingFIFO over an Impl that holds a SampleRateConverter, a one-block scratch and
 * a ring of output-rate samples. push runs the converter in repeated steps and copies each
 * generated block from the scratch into the ring. pop removes frames from the ring. setSampleRates
 * and reset keep the converter's history and the queued frames consistent with each other.
 */
#include "tessaron/audio/ResamplingFIFO.h"

#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/audio/SampleRateConverter.h"

#include <stdexcept>

namespace tessaron {

struct ResamplingFIFO::Impl {
    unsigned int numberOfChannels;
    unsigned int maxNumberOfFrames;
    SampleRateConverter converter;
    // The converter's output block, used as one interleaved array.
    buffer::AudioData<float> scratch;
    // Converted interleaved frames at the output rate.
    RingBuffer<float> ring;

    // The ring holds numberOfChannels x maxNumberOfFrames samples, that is, maxNumberOfFrames
    // interleaved frames.
    Impl(unsigned int numberOfChannels, unsigned int maxNumberOfFrames)
        : numberOfChannels(numberOfChannels),
          maxNumberOfFrames(maxNumberOfFrames),
          converter(numberOfChannels),
          scratch(numberOfChannels, maxNumberOfFrames),
          ring(numberOfChannels * maxNumberOfFrames) {}
};

ResamplingFIFO::ResamplingFIFO(unsigned int numberOfChannels, unsigned int maxNumberOfFrames)
    : impl(std::make_unique<Impl>(numberOfChannels, maxNumberOfFrames)) {}

ResamplingFIFO::~ResamplingFIFO() = default;

unsigned int ResamplingFIFO::getNumberOfChannels() const { return impl->numberOfChannels; }

unsigned int ResamplingFIFO::getMaxNumberOfFrames() const { return impl->maxNumberOfFrames; }

int ResamplingFIFO::getInputSampleRate() const { return impl->converter.getInputSampleRate(); }

int ResamplingFIFO::getOutputSampleRate() const { return impl->converter.getOutputSampleRate(); }

void ResamplingFIFO::setSampleRates(int inputSampleRate, int outputSampleRate) {
    // Read before the change so a new output rate can be detected; if setSampleRates throws, the
    // queue is left as it was.
    const int previousOutputSampleRate = impl->converter.getOutputSampleRate();
    impl->converter.setSampleRates(inputSampleRate, outputSampleRate);
    if (outputSampleRate != previousOutputSampleRate) {
        reset();
    }
}

int ResamplingFIFO::push(const float* input, int numberOfFrames) {
    const auto channels = static_cast<int>(impl->numberOfChannels);
    // The scratch's real size: a refused (empty) scratch converts nothing.
    const auto capacity = static_cast<int>(impl->scratch.getMaxNumberOfFrames());
    int remaining = numberOfFrames;
    int taken = 0;
    // A step may use only part of the input when the scratch fills up. For example, with 1000
    // frames where the first step uses 600, the next step starts at frame 600.
    while (remaining > 0) {
        int used = 0;
        int generated = 0;
        impl->converter.process(input + static_cast<std::ptrdiff_t>(taken) * channels, remaining,
                                impl->scratch.getData(), capacity, false, used, generated);
        if (generated > 0) {
            const auto samples = static_cast<unsigned int>(generated * channels);
            // The frames this step used are not added to taken, although the converter has already
            // consumed them: their converted block is dropped.
            if (impl->ring.getAvailableItemsToProduce() < samples) {
                return taken;
            }
            impl->ring.produce(impl->scratch.getData(), samples);
        }
        if (used == 0 && generated == 0) {
            return taken;  // no progress (no room to convert into): stop rather than spin
        }
        remaining -= used;
        taken += used;
    }
    return taken;
}

unsigned int ResamplingFIFO::getNumberOfAvailableFrames() const {
    return impl->ring.getAvailableItemsToConsume() / impl->numberOfChannels;
}

// A count of zero or less removes nothing and does not throw.
void ResamplingFIFO::pop(float* output, int numberOfFrames) {
    if (numberOfFrames <= 0) {
        return;
    }
    const unsigned int samples = static_cast<unsigned int>(numberOfFrames) * impl->numberOfChannels;
    // Checked before consuming, so an underflow leaves the queue untouched.
    if (impl->ring.getAvailableItemsToConsume() < samples) {
        throw std::runtime_error("FIFO underflow");
    }
    impl->ring.consume(output, samples);
}

// Both are cleared together, so no queued output from the old history meets new converter output.
void ResamplingFIFO::reset() {
    impl->converter.reset();
    impl->ring.reset();
}

} // namespace tessaron
