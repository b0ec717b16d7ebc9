/*
 * Defines the view's constructors, its copy and its two sample operations, then instantiates them
 * for short and float samples. Both constructors store the given shape and fall back to the empty
 * view when a count is zero. clear and copyFrom work one array at a time: the single interleaved
 * array, or one array per planar channel, each getBufferSizeBytes long.
 */
#include "tessaron/audio/AudioBuffer.h"

#include "tessaron/core/Precondition.h"

#include <cstring>

namespace tessaron {

namespace {

bool isValidShape(unsigned int numberOfChannels, unsigned int numberOfFrames) {
    // A zero count fails the check, and the second argument, false, is what this function then
    // gives back, so the constructor empties the view.
    TESSARON_PRECONDITION(numberOfChannels > 0, false);
    TESSARON_PRECONDITION(numberOfFrames > 0, false);
    return true;
}

} // namespace

template <typename T>
AudioBuffer<T>::AudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames, unsigned int sampleRate,
                            T* data)
    : numberOfChannels(numberOfChannels),
      numberOfFrames(numberOfFrames),
      isInterleaved(numberOfChannels != 1),
      sampleRate(sampleRate),
      buffers(&interleavedBuffer),
      interleavedBuffer(data) {
    if (!isValidShape(numberOfChannels, numberOfFrames)) {
        makeEmpty();
    }
}

template <typename T>
AudioBuffer<T>::AudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames, bool isInterleaved,
                            unsigned int sampleRate, T** data)
    : numberOfChannels(numberOfChannels),
      numberOfFrames(numberOfFrames),
      isInterleaved(numberOfChannels == 1 ? false : isInterleaved),
      sampleRate(sampleRate),
      buffers(data) {
    if (!isValidShape(numberOfChannels, numberOfFrames)) {
        makeEmpty();
    }
}

template <typename T>
void AudioBuffer<T>::assignFrom(const AudioBuffer& other) noexcept {
    numberOfChannels = other.numberOfChannels;
    numberOfFrames = other.numberOfFrames;
    isInterleaved = other.isInterleaved;
    sampleRate = other.sampleRate;
    interleavedBuffer = other.interleavedBuffer;
    // A single-pointer view must address its own field, not the source's, which may go first.
    buffers = other.buffers == &other.interleavedBuffer ? &interleavedBuffer : other.buffers;
}

template <typename T>
void AudioBuffer<T>::clear() {
    const unsigned int count = getNumberOfBuffers();
    const std::size_t bytes = getBufferSizeBytes();
    for (unsigned int i = 0; i < count; ++i) {
        // Planar stereo of 480 floats makes two memsets of 480 * 4 = 1920 bytes; the interleaved
        // form makes one of 3840.
        std::memset(buffers[i], 0, bytes);
    }
}

template <typename T>
void AudioBuffer<T>::copyFrom(const AudioBuffer& srcBuffer) {
    TESSARON_PRECONDITION(getNumberOfFrames() == srcBuffer.getNumberOfFrames());
    TESSARON_PRECONDITION(getNumberOfChannels() == srcBuffer.getNumberOfChannels());
    TESSARON_PRECONDITION(getIsInterleaved() == srcBuffer.getIsInterleaved());
    const unsigned int count = getNumberOfBuffers();
    const std::size_t bytes = getBufferSizeBytes();
    for (unsigned int i = 0; i < count; ++i) {
        // Copying an array onto itself is skipped, since memcpy must not be given overlapping
        // memory.
        if (buffers[i] != srcBuffer.buffers[i]) {
            std::memcpy(buffers[i], srcBuffer.buffers[i], bytes);
        }
    }
    // The rate is taken only after the samples are copied, so a refused copy leaves it unchanged.
    sampleRate = srcBuffer.sampleRate;
}

// Only these two sample types are built here, matching the extern declarations in the header.
template class AudioBuffer<short int>;
template class AudioBuffer<float>;

} // namespace tessaron
