#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"

#include <vector>

namespace tessaron::test {

enum class HostLayout { Mono, Planar, Interleaved };

// A host's samples for one block as a host hands them to the manual engine's "process":
// mono (one array), planar (an array of channel pointers) or interleaved (one array, sample
// (c, f) at c + f * channels). fillRamps writes offset + 100000 * c + f into channel c, frame f:
// exact in float up to 48000 frames, and a swapped channel or frame shows.
class HostBlock {
public:
    HostBlock(HostLayout layout, unsigned int channels, unsigned int frames);
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    HostLayout getLayout() const { return layout; }
    unsigned int getChannels() const { return channels; }
    unsigned int getFrames() const { return frames; }

    float& at(unsigned int channel, unsigned int frame);
    float at(unsigned int channel, unsigned int frame) const;

    void fillRamps(float offset);
    void fill(float value);
    bool isFilledWith(float value) const;
    bool equals(const HostBlock& other) const;

    // The pointer value for "inputBuffer" or "outputBuffer".
    TSAny pointerValue();
    // A view over the samples in their layout, at 48000 Hz.
    AudioBuffer<float> view();

private:
    HostLayout layout;
    unsigned int channels;
    unsigned int frames;
    std::vector<float> samples;
    std::vector<float*> channelPointers;
};

// "numChannels", "numFrames" (from whichever block is given), "sampleRate" 48000, the pointers of
// the blocks given, and "isInterleaved" for blocks of two or more channels.
TSAnyMap blockParameters(HostBlock* input, HostBlock* output);

} // namespace tessaron::test
