#pragma once

#include "tessaron/core/Export.h"

#include <memory>

namespace tessaron {

// A queue that changes sample rate on the way in: push converts interleaved frames from the
// input rate and queues them at the output rate; pop takes a fixed number of output-rate frames
// out. A producer with one block size and rate meets a consumer with another in it. Holds at
// most maxNumberOfFrames frames.
//
// Used from one thread (it does not rely on the ring's cross-thread guarantees). Everything is
// allocated at construction; push and pop copy and convert without allocating. Failures are the
// converter's std::runtime_error texts and "FIFO underflow".
class TESSARON_API ResamplingFIFO {
public:
    // Throws "Failed to create SRC state" (for example for 0 channels).
    ResamplingFIFO(unsigned int numberOfChannels, unsigned int maxNumberOfFrames);
    ~ResamplingFIFO();

    ResamplingFIFO(const ResamplingFIFO&) = delete;
    ResamplingFIFO& operator=(const ResamplingFIFO&) = delete;

    unsigned int getNumberOfChannels() const;
    unsigned int getMaxNumberOfFrames() const;
    int getInputSampleRate() const;
    int getOutputSampleRate() const;

    // Throws "Invalid SRC ratio" (nothing changes then). A new output rate empties the queue and
    // the converter's history; a new input rate alone keeps the queue.
    void setSampleRates(int inputSampleRate, int outputSampleRate);

    // Converts and queues numberOfFrames interleaved frames; answers how many input frames were
    // taken. Fewer than numberOfFrames means the queue overflowed: the converted block that did
    // not fit is dropped.
    int push(const float* input, int numberOfFrames);
    // Queued output-rate frames.
    unsigned int getNumberOfAvailableFrames() const;
    // Takes exactly numberOfFrames interleaved frames; throws "FIFO underflow" (nothing removed)
    // when fewer are queued.
    void pop(float* output, int numberOfFrames);

    // Clears the converter's history and the queue.
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
