#pragma once

#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/Export.h"

#include <cstdint>

namespace tessaron {

// Runs a mono processing callback at a fixed internal sample rate inside a device stream of
// another rate: each device block goes down to the internal rate, through the callback, back up
// to the device rate and out through a ring that absorbs the uneven frame counts. The device
// rate may change from call to call. Built once per stream; used by one thread (the audio
// thread); allocates only at construction.
class TESSARON_API SampleRateRegulator {
public:
    // The callback processes numberOfFrames mono samples in place.
    using ProcessCallback = void (*)(float* samples, unsigned int numberOfFrames, void* userData);

    SampleRateRegulator(unsigned int sampleRate, ProcessCallback processCallback, void* userData);
    ~SampleRateRegulator();

    SampleRateRegulator(const SampleRateRegulator&) = delete;
    SampleRateRegulator& operator=(const SampleRateRegulator&) = delete;

    // buffer holds numberOfFrames mono frames at sampleRate. False while the conversions have not
    // yet delivered a whole block (buffer untouched); true when buffer holds processed audio,
    // which then carries a small steady delay. Processed frames that do not fit the output ring
    // are dropped and logged. Without a callback every block is refused.
    bool process(float* buffer, unsigned int numberOfFrames, unsigned int sampleRate);

private:
    std::uint32_t internalSampleRate;
    ProcessCallback processCallback;
    void* userData;
    Resampler inboundResampler;
    Resampler outboundResampler;
    RingBuffer<float> outputRing;
    buffer::AudioData<float> internalBlock;
    buffer::AudioData<float> convertedBlock;
};

} // namespace tessaron
