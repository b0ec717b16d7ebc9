#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/ResamplingFIFO.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaron {

// Runs a graph's block processing at the graph's own sample rate and block size inside device
// blocks of another rate and size. The device input is converted to the graph rate and queued in
// an input FIFO; each whole graph block in it runs the callback, whose output is converted back
// and queued in an output FIFO; the device output block is taken from there, or is silence until
// the FIFO first holds a whole block and a converted graph block in reserve, after which no block
// is silent. A device block may run the callback zero, one or several times; the stage adds about
// two graph blocks plus one device block of delay.
//
// Supported shapes: one input bus and one output bus, one input bus and none, none and one
// output bus; each side carries at most 2 channels.
//
// Threads: everything runs on the thread that processes the graph (the audio thread), except
// setNumberOfBuses and setProcessCallback, which run while no block is processed. Nothing locks.
// The scratch blocks are allocated at construction; a FIFO is allocated at the first block with
// a buffer on its side and again whenever the device's channel count on that side changes.
class TESSARON_API AudioGraphResampler {
public:
    using ProcessCallback = std::function<bool(AudioBusList& inputs, AudioBusList& outputs)>;

    // Logs and throws std::runtime_error for a bufferSize outside 1 .. 48000.
    AudioGraphResampler(int sampleRate, int bufferSize);
    ~AudioGraphResampler();

    AudioGraphResampler(const AudioGraphResampler&) = delete;
    AudioGraphResampler& operator=(const AudioGraphResampler&) = delete;

    void setProcessCallback(ProcessCallback callback);
    // The graph's bus counts; always true.
    bool setNumberOfBuses(unsigned int numberOfInputBuses, unsigned int numberOfOutputBuses);

    // The most frames per channel a device block at that rate may carry, for the bus counts set
    // last, so that neither FIFO ever overflows however the blocks follow one another. 0 for a
    // rate the converter cannot pair with the graph's, or for an unsupported shape.
    unsigned int getMaxNumberOfDeviceFrames(unsigned int deviceSampleRate) const;

    // One device block. False (logged) for lists whose bus counts differ from the graph's, an
    // unsupported shape, a bus without a buffer, a device block of more than 2 channels or more
    // than 96000 samples, a full FIFO, a rate pair the converter refuses, or any other failure
    // (then the output is cleared); false too when a callback inside the block failed, whose
    // graph output block is then sent on as silence. Never throws.
    bool process(AudioBusList& inAudioBuses, AudioBusList& outAudioBuses);

private:
    bool process(AudioBuffer<float>* input, AudioBuffer<float>* output);
    void configureResamplers(AudioBuffer<float>* input, AudioBuffer<float>* output);
    // With input and output: what the output queue must hold before the first block is taken out.
    unsigned int primedFrames(const AudioBuffer<float>& output) const;
    bool callProcessCallback(AudioBuffer<float>* input, AudioBuffer<float>* output);
    bool pushInputBufferToResampler(AudioBuffer<float>& buffer);
    void popInputBufferFromResampler(AudioBuffer<float>& buffer);
    bool pushOutputBufferToResampler(AudioBuffer<float>& buffer);
    void popOutputBufferFromResampler(AudioBuffer<float>& buffer);
    bool pushToResampler(ResamplingFIFO& fifo, AudioBuffer<float>& buffer, unsigned int sampleRate);
    void popFromResampler(ResamplingFIFO& fifo, AudioBuffer<float>& buffer, unsigned int frames,
                          unsigned int sampleRate);

    ProcessCallback processCallback;
    int sampleRate;
    int bufferSize;
    std::uint32_t numberOfInputBuses = 0;
    std::uint32_t numberOfOutputBuses = 0;
    std::unique_ptr<ResamplingFIFO> inputResampler;
    std::unique_ptr<ResamplingFIFO> outputResampler;
    // True once a device block was taken from the output queue; a new or reset queue waits again.
    bool outputStarted = false;
    // Interleaves and de-interleaves the device-side blocks; the FIFOs' transfer area.
    buffer::AudioData<float> interleavingScratch;
    // The planar samples the graph reads and writes, two channel planes each.
    buffer::AudioData<float> graphInputBlock;
    buffer::AudioData<float> graphOutputBlock;
};

} // namespace tessaron
