#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/Export.h"

#include <memory>
#include <vector>

namespace tessaron {

// The converter states; kept out of this header so that hosts need no libsamplerate headers.
struct ResamplerInternals;

// Converts interleaved audio of one or two channels between sample rates, block by block, with
// libsamplerate's linear converter. It never loses input: frames the converter does not use in
// one call (because the output block is full) wait in an input ring and are converted first in
// the next call. The rates come with every call, so one Resampler follows rate changes.
//
// Used by one thread at a time (usually the audio thread). Everything is allocated at
// construction; only the vector form grows its output vector. The channel count must stay the
// same from call to call until reset().
//
// A pair of rates the converter cannot take (a rate of 0, or a ratio outside 1/256 .. 256)
// converts nothing and keeps the input for later. Calls with more than two channels or output
// shapes that do not match the input are refused (reported; nothing written).
class TESSARON_API Resampler {
public:
    Resampler(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames);
    ~Resampler();

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // The buffered conversion: appends the input to what is left from earlier calls, converts as
    // much as fits into maxNumberOfOutputFrames and keeps the rest. Answers the frames written.
    // Input that does not fit in the input ring is dropped and logged.
    unsigned int process(const float* input, float* output, unsigned int inputSampleRate,
                         unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                         unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput);
    // One conversion step straight from input, without the ring.
    void process(const float* input, float* output, unsigned int inputSampleRate, unsigned int outputSampleRate,
                 unsigned int numberOfInputFrames, unsigned int maxNumberOfOutputFrames, unsigned int numChannels,
                 bool endOfInput, unsigned int& numberOfInputFramesUsed, unsigned int& numberOfOutputFramesGenerated);
    // 16-bit interleaved input (x / 32767), then the buffered conversion. A block larger than the
    // input scratch is refused (answers 0, logged).
    unsigned int process(const short int* input, float* output, unsigned int inputSampleRate,
                         unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                         unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput);
    // Interleaved or mono views; output has the input's channels and layout, its frame count is
    // the capacity. Only the generated frames of output are written. endOfInput is set.
    unsigned int process(const AudioBuffer<float>& input, AudioBuffer<float>& output, unsigned int inputSampleRate,
                         unsigned int outputSampleRate);
    // The same for 16-bit views; every frame of output is written, those after the generated
    // ones with zeros. Blocks larger than the scratch are refused (answers 0, logged).
    unsigned int process(const AudioBuffer<short int>& input, AudioBuffer<short int>& output,
                         unsigned int inputSampleRate, unsigned int outputSampleRate);
    // Converts a whole signal in chunks and appends it to output; answers the frames appended.
    unsigned int process(const std::vector<float>& input, std::vector<float>& output, unsigned int inputSampleRate,
                         unsigned int outputSampleRate, unsigned int numChannels);

    // Fresh converters and an empty input ring.
    void reset();
    // Samples (not frames) waiting in the input ring, all channels counted.
    int getNumberOfBufferedFrames() const;

private:
    unsigned int processBuffered(const float* input, float* output, unsigned int inputSampleRate,
                                 unsigned int outputSampleRate, unsigned int numberOfInputFrames,
                                 unsigned int maxNumberOfOutputFrames, unsigned int numChannels, bool endOfInput,
                                 unsigned int& numberOfInputFramesUsed);
    // True when a block fits the scratch blocks; logs the refusal otherwise.
    bool fitsScratch(unsigned int numChannels, unsigned int numberOfFrames) const;

    std::unique_ptr<ResamplerInternals> internals;
    buffer::AudioData<float> inputScratch;
    buffer::AudioData<float> outputScratch;
    // Interleaved input frames the converter has not used yet.
    RingBuffer<float> inputRing;
    unsigned int scratchSamples;
};

} // namespace tessaron
