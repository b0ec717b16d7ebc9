#pragma once

// Internal to AudioEngine: one mirrored output device.

#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/AudioRingBuffer.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/core/RepeatedWarning.h"
#include "tessaron/core/Result.h"
#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/AudioDeviceBackend.h"
#include "tessaron/engine/AudioIO.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

// One secondary output of an AudioEngine: an output-only stream of its own and a planar ring
// that the primary stream thread fills (feed) and this output's stream thread drains (pull),
// through a resampler when the two streams opened at different rates.
//
// Threads: start, markStopped, finishStop, hasStreamStopped and destruction run on a control
// thread or the engine's stream watcher, under the engine's mutex; feed runs on the primary stream thread, pull on this output's stream thread.
// The ring, resampler and scratch are built in start before `running` is set, and are touched
// again only after markStopped, once the engine has waited out any feed in progress
// (finishStop closes this output's stream first, so no pull runs either).
class SecondaryOutput {
public:
    // The largest ring, in frames at the device rate.
    static constexpr unsigned int maxRingFrames = 4 * 48000;

    SecondaryOutput(unsigned int id, const SystemAudioDevice& device, unsigned int numberOfChannels);
    ~SecondaryOutput();

    SecondaryOutput(const SecondaryOutput&) = delete;
    SecondaryOutput& operator=(const SecondaryOutput&) = delete;

    // Opens this output's stream and sizes the ring for the primary stream as it opened.
    Result<void> start(AudioAPI api, const AudioDeviceBackendFactory& backendFactory, unsigned int primaryRate,
                       unsigned int primaryBlockFrames, unsigned int preferredBufferSize, const std::string& streamName);
    // First half of a stop: feed and pull see it at their next block. Answers whether it ran.
    bool markStopped();
    // Second half, once no feed can be running: closes the stream, empties the ring.
    void finishStop();

    // Runs on the primary stream thread: no allocation, no lock.
    void feed(float* const* outputs, unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
              unsigned int sampleRate);

    unsigned int getID() const { return id; }
    const SystemAudioDevice& getDevice() const { return device; }
    unsigned int getNumberOfChannels() const { return numberOfChannels; }
    bool isRunning() const { return running.load(); }
    // Running, but its stream stopped by itself (its server or device went away).
    bool hasStreamStopped() const { return running.load() && audioIO && !audioIO->isStreamRunning(); }

private:
    // The AudioIO callback; runs on this output's stream thread: no allocation, no lock.
    static void pullCallback(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                             unsigned int numberOfOutputChannels, unsigned int numberOfFrames, unsigned int sampleRate,
                             void* userData);
    void pull(float** outputs, unsigned int numberOfOutputChannels, unsigned int numberOfFrames);
    void prepare(unsigned int primaryBlockFrames, unsigned int preferredBufferSize);
    void write(AudioBuffer<float>& block, unsigned int frames);

    const unsigned int id;
    const SystemAudioDevice device;
    const unsigned int numberOfChannels;
    std::atomic<bool> running{false};

    // Built by start while not running.
    std::unique_ptr<AudioIO> audioIO;
    std::unique_ptr<AudioRingBuffer<float>> ring;
    std::unique_ptr<Resampler> resampler;
    unsigned int primaryRate = 0;
    unsigned int deviceRate = 0;
    // The largest primary block feed takes, and the most frames one resampled block yields.
    unsigned int maxBlockFrames = 0;
    unsigned int maxResampledFrames = 0;
    // Channels the primary block does not have read from here: always zero.
    std::unique_ptr<float[]> silence;
    // The channel pointers of the block written to the ring: the primary's, then silence.
    std::vector<float*> blockPointers;
    // Resampling: the primary block interleaved, converted, then planar again.
    std::unique_ptr<buffer::AudioData<float>> interleavedInput;
    std::unique_ptr<buffer::AudioData<float>> interleavedOutput;
    std::unique_ptr<buffer::AudioData<float>> resampled;
    std::vector<float*> resampledPointers;

    RepeatedWarning overflows;
    RepeatedWarning underruns;
};

} // namespace tessaron
