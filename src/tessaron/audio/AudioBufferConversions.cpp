/*
 * Implements the buffer conversions: each checks its views' shapes and layouts, then hands the raw
 * arrays to the sample routines. convertSamples carries the type conversions, walking an
 * interleaved array in parts whose counts fit in an unsigned int, or each planar channel in turn.
 * Layout changes go to the buffer interleaving routines in one call, mono to many is done here by
 * copying, and many to mono goes to the mix routines. Only the short and float instantiations
 * exist.
 */
#include "tessaron/audio/AudioBufferConversions.h"

#include "tessaron/audio/Interleaving.h"
#include "tessaron/audio/Mixing.h"
#include "tessaron/audio/SampleConversion.h"
#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace tessaron {

namespace {

template <typename In, typename Out>
bool haveSameShape(const AudioBuffer<In>& inputBuffer, const AudioBuffer<Out>& outputBuffer) {
    // A failed check makes this answer false, and every caller then returns without writing.
    TESSARON_PRECONDITION(inputBuffer.getNumberOfChannels() == outputBuffer.getNumberOfChannels(), false);
    TESSARON_PRECONDITION(inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames(), false);
    return true;
}

// Runs one sample pass per array: one over the whole interleaved array, or one per channel.
template <typename In, typename Out, typename Pass>
void convertSamples(const AudioBuffer<In>& inputBuffer, AudioBuffer<Out>& outputBuffer, Pass pass) {
    if (!haveSameShape(inputBuffer, outputBuffer)) {
        return;
    }
    // Element i of the input becomes element i of the output, so both views must share a layout.
    TESSARON_PRECONDITION(inputBuffer.getIsInterleaved() == outputBuffer.getIsInterleaved());
    const unsigned int frames = inputBuffer.getNumberOfFrames();
    if (inputBuffer.getIsInterleaved()) {
        // The array may hold more samples than one pass counts (32 bits): pass it in parts.
        const In* in = inputBuffer.getReadPointer(0);
        Out* out = outputBuffer.getWritePointer(0);
        // Counted in size_t because channels times frames can pass UINT_MAX. For example, 2
        // channels of 3,000,000,000 frames is 6,000,000,000 samples, passed as 4,294,967,295 and
        // then 1,705,032,705.
        std::size_t remaining = std::size_t{inputBuffer.getNumberOfChannels()} * frames;
        while (remaining > 0) {
            const auto part = static_cast<unsigned int>(std::min<std::size_t>(remaining, UINT_MAX));
            pass(in, out, part);
            in += part;
            out += part;
            remaining -= part;
        }
        return;
    }
    for (unsigned int c = 0; c < inputBuffer.getNumberOfChannels(); ++c) {
        // Each planar channel holds just frames samples, which already fits the pass's unsigned
        // count.
        pass(inputBuffer.getReadPointer(c), outputBuffer.getWritePointer(c), frames);
    }
}

} // namespace

template <typename T>
void deinterleave(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer) {
    // Mono is excluded because a mono view is always planar, so it can never be the interleaved
    // input.
    TESSARON_PRECONDITION(inputBuffer.getNumberOfChannels() != 1);
    TESSARON_PRECONDITION(inputBuffer.getIsInterleaved() == true);
    TESSARON_PRECONDITION(outputBuffer.getIsInterleaved() == false);
    if (!haveSameShape(inputBuffer, outputBuffer)) {
        return;
    }
    // The planar output's pointer array receives one channel per pointer.
    buffer::deinterleaveSamples<T>(inputBuffer.getReadPointer(0), outputBuffer.getWritePointer(),
                                   inputBuffer.getNumberOfChannels(), inputBuffer.getNumberOfFrames());
}

template <typename T>
void interleave(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer) {
    TESSARON_PRECONDITION(inputBuffer.getNumberOfChannels() != 1);
    TESSARON_PRECONDITION(inputBuffer.getIsInterleaved() == false);
    TESSARON_PRECONDITION(outputBuffer.getIsInterleaved() == true);
    if (!haveSameShape(inputBuffer, outputBuffer)) {
        return;
    }
    buffer::interleaveSamples<T>(inputBuffer.getReadPointer(), outputBuffer.getWritePointer(0),
                                 inputBuffer.getNumberOfChannels(), inputBuffer.getNumberOfFrames());
}

void floatToShortInt(const AudioBuffer<float>& inputBuffer, AudioBuffer<short int>& outputBuffer) {
    // The lambda fits the sample routine to the pass signature that convertSamples calls.
    convertSamples(inputBuffer, outputBuffer, [](const float* in, short int* out, unsigned int count) {
        floatToShortSamples(in, out, count);
    });
}

void shortIntToFloat(const AudioBuffer<short int>& inputBuffer, AudioBuffer<float>& outputBuffer) {
    convertSamples(inputBuffer, outputBuffer, [](const short int* in, float* out, unsigned int count) {
        shortToFloatSamples(in, out, count);
    });
}

template <typename T>
void monoToMultiChannel(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer) {
    TESSARON_PRECONDITION(inputBuffer.getNumberOfChannels() == 1);
    TESSARON_PRECONDITION(inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames());
    const unsigned int channels = outputBuffer.getNumberOfChannels();
    const unsigned int frames = outputBuffer.getNumberOfFrames();
    const T* in = inputBuffer.getReadPointer(0);
    // In an interleaved output, frame f's sample goes to every element f * channels + c; with 3
    // channels, frame 2 fills elements 6, 7 and 8.
    if (outputBuffer.getIsInterleaved()) {
        T* out = outputBuffer.getWritePointer(0);
        for (unsigned int f = 0; f < frames; ++f) {
            for (unsigned int c = 0; c < channels; ++c) {
                // The index is computed in size_t so that a large frame count times channels does
                // not wrap in 32 bits.
                out[std::size_t{f} * channels + c] = in[f];
            }
        }
        return;
    }
    for (unsigned int c = 0; c < channels; ++c) {
        T* out = outputBuffer.getWritePointer(c);
        // The input may itself be one of the output's channels (converting in place); that channel
        // is left alone, and memmove copies correctly even when the other arrays overlap.
        if (out != in) {
            std::memmove(out, in, std::size_t{frames} * sizeof(T));
        }
    }
}

template <typename T>
void multiChannelToMono(const AudioBuffer<T>& inputBuffer, AudioBuffer<T>& outputBuffer, bool normalize) {
    TESSARON_PRECONDITION(outputBuffer.isMono() == true);
    TESSARON_PRECONDITION(inputBuffer.getNumberOfFrames() == outputBuffer.getNumberOfFrames());
    // The mix routine is chosen by the input's layout; the mono output is planar, so its write
    // pointer for channel 0 is its one array.
    if (inputBuffer.getIsInterleaved()) {
        mixInterleavedToMono<T>(inputBuffer.getReadPointer(0), outputBuffer.getWritePointer(0),
                                inputBuffer.getNumberOfChannels(), inputBuffer.getNumberOfFrames(), normalize);
    } else {
        mixPlanarToMono<T>(inputBuffer.getReadPointer(), outputBuffer.getWritePointer(0),
                           inputBuffer.getNumberOfChannels(), inputBuffer.getNumberOfFrames(), normalize);
    }
}

// These are the only instantiations, matching the extern declarations in the header.
template void deinterleave<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
template void deinterleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
template void interleave<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
template void interleave<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
template void monoToMultiChannel<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&);
template void monoToMultiChannel<float>(const AudioBuffer<float>&, AudioBuffer<float>&);
template void multiChannelToMono<short int>(const AudioBuffer<short int>&, AudioBuffer<short int>&, bool);
template void multiChannelToMono<float>(const AudioBuffer<float>&, AudioBuffer<float>&, bool);

} // namespace tessaron
