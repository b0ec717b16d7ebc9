/*
 * A fixed pool of planar views over one cache-line-aligned, zeroed block allocated in the
 * constructor. Each slot has its own array of channel pointers into that block, plus an optional
 * view that is set only while the slot is lent. Taking pops the highest free index from a
 * max-heap. Returning finds the slot by its pointer array through a table sorted by address, then
 * pushes the index back. Every container is reserved up front, so taking and returning stay within
 * their reserved room.
 */
#include "tessaron/audio/AudioBufferPool.h"

#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace tessaron {

namespace {

constexpr std::size_t cacheLineBytes = 64;

} // namespace

template <typename T>
void AudioBufferPool<T>::AlignedDelete::operator()(T* block) const {
    ::operator delete[](block, std::align_val_t{cacheLineBytes});
}

template <typename T>
AudioBufferPool<T>::AudioBufferPool(unsigned int maxNumberOfBuffers, unsigned int maxNumberOfChannels,
                                    unsigned int maxNumberOfFrames)
    : maxNumberOfBuffers(maxNumberOfBuffers),
      maxNumberOfChannels(maxNumberOfChannels),
      maxNumberOfFrames(maxNumberOfFrames) {
    dataBuffers.reserve(maxNumberOfBuffers);
    audioBuffers.reserve(maxNumberOfBuffers);
    // Each channel rounded up to whole cache lines.
    const std::size_t channelBytes =
        (std::size_t{maxNumberOfFrames} * sizeof(T) + cacheLineBytes - 1) / cacheLineBytes * cacheLineBytes;
    const std::size_t channelStride = channelBytes / sizeof(T);
    // The block is zero bytes when any maximum is zero; nothing is then allocated and samples
    // stays null.
    const std::size_t blockBytes = channelBytes * maxNumberOfChannels * maxNumberOfBuffers;
    if (blockBytes > 0) {
        samples.reset(static_cast<T*>(::operator new[](blockBytes, std::align_val_t{cacheLineBytes})));
        std::memset(samples.get(), 0, blockBytes);
    }
    for (unsigned int i = 0; i < maxNumberOfBuffers; ++i) {
        dataBuffers.emplace_back(new T*[maxNumberOfChannels]);
        for (unsigned int c = 0; c < maxNumberOfChannels; ++c) {
            // Slot i, channel c starts (i * maxNumberOfChannels + c) strides in; with 2 channels
            // and a stride of 112, slot 1 channel 0 starts at element 224.
            dataBuffers[i][c] = samples.get() + (std::size_t{i} * maxNumberOfChannels + c) * channelStride;
        }
        // The slot's view stays empty until it is lent.
        audioBuffers.emplace_back();
    }
    freeSlots.reserve(maxNumberOfBuffers);
    slotsByChannels.reserve(maxNumberOfBuffers);
    for (std::uint32_t i = 0; i < maxNumberOfBuffers; ++i) {
        freeSlots.push_back(i);  // ascending: a valid heap once made one
        slotsByChannels.emplace_back(dataBuffers[i].get(), i);
    }
    std::make_heap(freeSlots.begin(), freeSlots.end());
    // Sorting with std::less gives a total order even for unrelated pointers, so returnAudioBuffer
    // can binary-search this table.
    std::sort(slotsByChannels.begin(), slotsByChannels.end(),
              [](const auto& a, const auto& b) { return std::less<T**>()(a.first, b.first); });
}

template <typename T>
AudioBufferPool<T>::~AudioBufferPool() {
    // Reached when the pool is destroyed while views are still lent.
    if (getNumberOfAvailableBuffers() != maxNumberOfBuffers) {
        reportPreconditionFailure("getNumberOfAvailableBuffers() == maxNumberOfBuffers", __func__);
        // A holder may still write through its view: leave that memory allocated.
        static_cast<void>(samples.release());
        for (std::size_t i = 0; i < audioBuffers.size(); ++i) {
            if (audioBuffers[i].has_value()) {
                static_cast<void>(dataBuffers[i].release());
            }
        }
    }
}

template <typename T>
AudioBuffer<T>* AudioBufferPool<T>::tryTakeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames) {
    // Out-of-range requests get nullptr without a report; takeAudioBuffer is the form that reports
    // them.
    if (numberOfChannels == 0 || numberOfChannels > maxNumberOfChannels || numberOfFrames == 0 ||
        numberOfFrames > maxNumberOfFrames) {
        return nullptr;
    }
    if (freeSlots.empty()) {
        return nullptr;
    }
    // The free slot with the highest index.
    std::pop_heap(freeSlots.begin(), freeSlots.end());
    const std::uint32_t chosen = freeSlots.back();
    freeSlots.pop_back();
    // The view is planar with sample rate 0 and uses the slot's pointer array; a smaller frame
    // count leaves the rest of each channel's room unused.
    return &audioBuffers[chosen].emplace(numberOfChannels, numberOfFrames, false, 0u, dataBuffers[chosen].get());
}

template <typename T>
AudioBuffer<T>& AudioBufferPool<T>::takeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames) {
    // Reset on every call, so any refusal below hands back an empty view, on which every operation
    // does nothing.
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
    // A view's pointer array identifies its slot; a view built elsewhere matches no entry.
    T** const channels = buffer.getWritePointer();
    const auto found = std::lower_bound(slotsByChannels.begin(), slotsByChannels.end(), channels,
                                        [](const auto& slot, T** value) { return std::less<T**>()(slot.first, value); });
    const long bufferIndex = found != slotsByChannels.end() && found->first == channels ? long{found->second} : -1;
    TESSARON_PRECONDITION(bufferIndex != -1);
    std::optional<AudioBuffer<T>>& slot = audioBuffers[found->second];
    // Returning a slot that is already free does nothing, so the heap never holds the same index
    // twice.
    if (slot.has_value()) {
        slot.reset();
        // Within the room reserved: returning never allocates.
        freeSlots.push_back(found->second);
        std::push_heap(freeSlots.begin(), freeSlots.end());
    }
}

template <typename T>
unsigned int AudioBufferPool<T>::getNumberOfAvailableBuffers() const {
    return static_cast<unsigned int>(freeSlots.size());
}

template class AudioBufferPool<short int>;
template class AudioBufferPool<float>;

} // namespace tessaron
