#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>

namespace tessaron {

// A non-owning view of audio samples: channel and frame counts, layout, sample rate and where
// the samples lie. Copying a view copies the description, never the samples.
//
// Interleaved: frame f of channel c is element c + f * numberOfChannels of one array.
// Planar: each channel has its own array. A mono view is always planar.
//
// A view built with a zero channel or frame count is refused: it becomes an empty view
// (no channels, no frames, no samples) on which every operation does nothing.
template <typename T>
class TESSARON_API AudioBuffer {
public:
    // The empty view: no channels, no frames, no samples.
    AudioBuffer() noexcept { makeEmpty(); }
    // A view of one array (interleaved unless numberOfChannels is 1).
    AudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames, unsigned int sampleRate, T* data);
    // A view through a caller-owned array of sample pointers; with isInterleaved only data[0] is used.
    AudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames, bool isInterleaved,
                unsigned int sampleRate, T** data);

    // A copy made from a single-pointer view points at its own pointer field, so it stays valid
    // after its source is gone.
    AudioBuffer(const AudioBuffer& other) noexcept { assignFrom(other); }
    AudioBuffer& operator=(const AudioBuffer& other) noexcept {
        if (this != &other) {
            assignFrom(other);
        }
        return *this;
    }

    unsigned int getNumberOfChannels() const { return numberOfChannels; }
    unsigned int getNumberOfFrames() const { return numberOfFrames; }
    bool getIsInterleaved() const { return isInterleaved; }
    unsigned int getSampleRate() const { return sampleRate; }
    bool isMono() const { return numberOfChannels == 1; }

    // Changes the view only; the caller keeps it within the memory it addresses.
    void setNumberOfFrames(unsigned int frames) { numberOfFrames = frames; }
    void setSampleRate(unsigned int rate) { sampleRate = rate; }

    // Interleaved: the one array whatever the channel. Planar: that channel's array.
    const T* getReadPointer(unsigned int channel) const { return buffers[isInterleaved ? 0 : channel]; }
    T* getWritePointer(unsigned int channel) { return buffers[isInterleaved ? 0 : channel]; }
    const T* const* getReadPointer() const { return buffers; }
    T** getWritePointer() { return buffers; }

    // No bounds test: channel and frame are the caller's duty.
    T getSample(unsigned int channel, unsigned int frame) const {
        return isInterleaved ? buffers[0][interleavedIndex(channel, frame)] : buffers[channel][frame];
    }
    void setSample(unsigned int channel, unsigned int frame, T value) {
        if (isInterleaved) {
            buffers[0][interleavedIndex(channel, frame)] = value;
        } else {
            buffers[channel][frame] = value;
        }
    }

    // Zeroes every sample of the view.
    void clear();
    // Copies the samples of a view of the same shape and layout and takes over its sample rate;
    // a view of another shape is refused (nothing is written).
    void copyFrom(const AudioBuffer& srcBuffer);

private:
    unsigned int getNumberOfBuffers() const { return isInterleaved ? 1 : numberOfChannels; }
    // Sizes and indices in size_t: a view's samples may exceed 32 bits of bytes (2^30 floats).
    std::size_t interleavedIndex(unsigned int channel, unsigned int frame) const {
        return std::size_t{frame} * numberOfChannels + channel;
    }
    std::size_t getBufferSizeBytes() const {
        return std::size_t{numberOfFrames} * (isInterleaved ? numberOfChannels : 1) * sizeof(T);
    }
    void assignFrom(const AudioBuffer& other) noexcept;
    void makeEmpty() noexcept {
        numberOfChannels = 0;
        numberOfFrames = 0;
        isInterleaved = false;
        sampleRate = 0;
        interleavedBuffer = nullptr;
        buffers = &interleavedBuffer;
    }

    std::uint32_t numberOfChannels;
    std::uint32_t numberOfFrames;
    bool isInterleaved;
    std::uint32_t sampleRate;
    T** buffers;
    // Holds the caller's pointer for the single-pointer constructor; buffers then points here.
    T* interleavedBuffer = nullptr;
};

extern template class AudioBuffer<short int>;
extern template class AudioBuffer<float>;

} // namespace tessaron
