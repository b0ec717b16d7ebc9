#include "tessaron/audio/AudioBufferPool.h"

#include "tessaron/core/Precondition.h"

namespace tessaron {

template <typename T>
AudioBufferPool<T>::AudioBufferPool(unsigned int maxNumberOfBuffers, unsigned int maxNumberOfChannels,
                                    unsigned int maxNumberOfFrames)
    : maxNumberOfBuffers(maxNumberOfBuffers),
      maxNumberOfChannels(maxNumberOfChannels),
      maxNumberOfFrames(maxNumberOfFrames) {
    dataBuffers.reserve(maxNumberOfBuffers);
    samples.reserve(maxNumberOfBuffers);
    audioBuffers.reserve(maxNumberOfBuffers);
    const std::size_t samplesPerBuffer = std::size_t{maxNumberOfChannels} * maxNumberOfFrames;
    for (unsigned int i = 0; i < maxNumberOfBuffers; ++i) {
        samples.emplace_back(new T[samplesPerBuffer]());
        dataBuffers.emplace_back(new T*[maxNumberOfChannels]);
        for (unsigned int c = 0; c < maxNumberOfChannels; ++c) {
            dataBuffers[i][c] = samples[i].get() + std::size_t{c} * maxNumberOfFrames;
        }
        audioBuffers.emplace_back();
    }
}

template <typename T>
AudioBufferPool<T>::~AudioBufferPool() {
    if (getNumberOfAvailableBuffers() != maxNumberOfBuffers) {
        reportPreconditionFailure("getNumberOfAvailableBuffers() == maxNumberOfBuffers", __func__);
        // A holder may still write through its view: leave that memory allocated.
        for (std::size_t i = 0; i < audioBuffers.size(); ++i) {
            if (audioBuffers[i].has_value()) {
                static_cast<void>(samples[i].release());
                static_cast<void>(dataBuffers[i].release());
            }
        }
    }
}

template <typename T>
AudioBuffer<T>* AudioBufferPool<T>::tryTakeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames) {
    if (numberOfChannels == 0 || numberOfChannels > maxNumberOfChannels || numberOfFrames == 0 ||
        numberOfFrames > maxNumberOfFrames) {
        return nullptr;
    }
    // The free slot with the highest index.
    std::size_t chosen = audioBuffers.size();
    for (std::size_t i = 0; i < audioBuffers.size(); ++i) {
        if (!audioBuffers[i].has_value()) {
            chosen = i;
        }
    }
    if (chosen == audioBuffers.size()) {
        return nullptr;
    }
    return &audioBuffers[chosen].emplace(numberOfChannels, numberOfFrames, false, 0u, dataBuffers[chosen].get());
}

template <typename T>
AudioBuffer<T>& AudioBufferPool<T>::takeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames) {
    refusedBuffer = AudioBuffer<T>();
    TESSARON_PRECONDITION(numberOfChannels > 0, refusedBuffer);
    TESSARON_PRECONDITION(numberOfChannels <= maxNumberOfChannels, refusedBuffer);
    TESSARON_PRECONDITION(numberOfFrames > 0, refusedBuffer);
    TESSARON_PRECONDITION(numberOfFrames <= maxNumberOfFrames, refusedBuffer);
    TESSARON_PRECONDITION(getNumberOfAvailableBuffers() > 0, refusedBuffer);
    AudioBuffer<T>* dataBuffer = tryTakeAudioBuffer(numberOfChannels, numberOfFrames);
    TESSARON_PRECONDITION(dataBuffer != nullptr, refusedBuffer);
    return *dataBuffer;
}

template <typename T>
void AudioBufferPool<T>::returnAudioBuffer(AudioBuffer<T>& buffer) {
    long bufferIndex = -1;
    for (std::size_t i = 0; i < dataBuffers.size(); ++i) {
        if (dataBuffers[i].get() == buffer.getWritePointer()) {
            bufferIndex = static_cast<long>(i);
            break;
        }
    }
    TESSARON_PRECONDITION(bufferIndex != -1);
    audioBuffers[static_cast<std::size_t>(bufferIndex)].reset();
}

template <typename T>
unsigned int AudioBufferPool<T>::getNumberOfAvailableBuffers() const {
    unsigned int available = 0;
    for (const auto& slot : audioBuffers) {
        if (!slot.has_value()) {
            ++available;
        }
    }
    return available;
}

template class AudioBufferPool<short int>;
template class AudioBufferPool<float>;

} // namespace tessaron
