#pragma once

#include "tessaron/core/Export.h"

#include <memory>

namespace tessaron {

// One libsamplerate linear converter for a fixed number of channels, converting interleaved
// float frames from an input to an output sample rate. Every failure is a std::runtime_error with
// a fixed text; the object stays usable and unchanged by the failed call.
//
// Used by one thread at a time; nothing allocates after construction.
class TESSARON_API SampleRateConverter {
public:
    // Throws "Failed to create SRC state" (for example for 0 channels).
    explicit SampleRateConverter(unsigned int numberOfChannels);
    ~SampleRateConverter();

    SampleRateConverter(const SampleRateConverter&) = delete;
    SampleRateConverter& operator=(const SampleRateConverter&) = delete;

    // The channel count as the converter reports it.
    int getNumberOfChannels() const;
    // Output rate / input rate; 0 until rates are set.
    double getRatio() const;
    int getInputSampleRate() const;
    int getOutputSampleRate() const;

    // Throws "Invalid SRC ratio" for a pair whose ratio lies outside 1/256 .. 256 (a rate of 0,
    // a negative rate, or both 0) and keeps the rates it had. Does not reset the converter.
    void setSampleRates(int inputSampleRate, int outputSampleRate);

    // One conversion step. Throws "Input and output sample rates must be set before processing"
    // before both rates are set, and "Failed to process SRC data" when the converter refuses.
    void process(const float* input, int numberOfInputFrames, float* output, int maxNumberOfOutputFrames,
                 bool endOfInput, int& inputFramesUsed, int& outputFramesGenerated);

    // Clears the interpolation history; throws "Failed to reset SRC state".
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
