/*
 * Holds one block's samples in a single contiguous vector, with a pointer to each channel's start,
 * and at reads and writes them according to the layout. blockParameters turns one or two blocks
 * into the parameter map for a manual engine's process call.
 */
#include "support/HostBlock.h"

#include <stdexcept>

namespace tessaron::test {

HostBlock::HostBlock(HostLayout layout, unsigned int channels, unsigned int frames)
    : layout(layout), channels(channels), frames(frames), samples(std::size_t{channels} * frames),
      channelPointers(channels) {
    for (unsigned int c = 0; c < channels; ++c) {
        // Widening to size_t before multiplying keeps channels * frames from wrapping in unsigned
        // int. The pointers are built for every layout but used only outside the interleaved one.
        channelPointers[c] = samples.data() + std::size_t{c} * frames;
    }
}

float& HostBlock::at(unsigned int channel, unsigned int frame) {
    // In a 2-channel, 3-frame block, sample (0, 2) is samples[4] when interleaved and samples[2]
    // otherwise, reached through the channel pointer.
    return layout == HostLayout::Interleaved ? samples[channel + std::size_t{frame} * channels]
                                             : channelPointers[channel][frame];
}

float HostBlock::at(unsigned int channel, unsigned int frame) const {
    // Reuses the writing overload; the result is returned by value, so nothing is written.
    return const_cast<HostBlock&>(*this).at(channel, frame);
}

void HostBlock::fillRamps(float offset) {
    for (unsigned int c = 0; c < channels; ++c) {
        for (unsigned int f = 0; f < frames; ++f) {
            // With offset 0, channel 1, frame 5 holds 100005.
            at(c, f) = offset + 100000.0f * static_cast<float>(c) + static_cast<float>(f);
        }
    }
}

void HostBlock::fill(float value) {
    for (float& sample : samples) {
        sample = value;
    }
}

bool HostBlock::isFilledWith(float value) const {
    for (const float sample : samples) {
        if (sample != value) {
            return false;
        }
    }
    return true;
}

bool HostBlock::equals(const HostBlock& other) const {
    if (other.channels != channels || other.frames != frames) {
        return false;
    }
    // Compares sample by sample through at, so blocks of different layouts that hold the same
    // samples are equal. The layout itself is not compared.
    for (unsigned int c = 0; c < channels; ++c) {
        for (unsigned int f = 0; f < frames; ++f) {
            if (at(c, f) != other.at(c, f)) {
                return false;
            }
        }
    }
    return true;
}

TSAny HostBlock::pointerValue() {
    if (layout == HostLayout::Planar) {
        // A planar block passes the address of its channel-pointer array, cast to float*. Mono and
        // interleaved blocks pass the address of the samples themselves in the same slot.
        return TSAny(reinterpret_cast<float*>(channelPointers.data()));
    }
    return TSAny(samples.data());
}

AudioBuffer<float> HostBlock::view() {
    if (layout == HostLayout::Planar) {
        return AudioBuffer<float>(channels, frames, false, 48000, channelPointers.data());
    }
    return AudioBuffer<float>(channels, frames, 48000, samples.data());
}

TSAnyMap blockParameters(HostBlock* input, HostBlock* output) {
    // The shape comes from the input when there is one; an output block given with it is assumed
    // to match.
    const HostBlock* shape = input != nullptr ? input : output;
    if (shape == nullptr) {
        throw std::invalid_argument("blockParameters needs a block");
    }
    TSAnyMap params{{"numChannels", TSAny(shape->getChannels())},
                    {"numFrames", TSAny(shape->getFrames())},
                    {"sampleRate", TSAny(48000)}};
    if (input != nullptr) {
        params.set("inputBuffer", input->pointerValue());
    }
    if (output != nullptr) {
        params.set("outputBuffer", output->pointerValue());
    }
    // Mono blocks carry no isInterleaved entry.
    if (shape->getChannels() > 1) {
        params.set("isInterleaved", TSAny(shape->getLayout() == HostLayout::Interleaved));
    }
    return params;
}

} // namespace tessaron::test
