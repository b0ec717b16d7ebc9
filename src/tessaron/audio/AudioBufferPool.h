#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

// Owns the samples of a fixed number of planar buffers, allocated and zeroed once at
// construction, and hands them out as views. Taking and returning never allocate, so both may
// run on the audio thread. Used by one thread at a time.
//
// A reused buffer keeps whatever its previous holder wrote. Taking and returning cost time
// logarithmic in the number of buffers. The samples are one block in which every channel of every
// buffer starts on a cache line of its own, so that where the buffers lie (and so how fast the
// nodes that share them run) does not depend on the state of the heap.
template <typename T>
class TESSARON_API AudioBufferPool {
public:
    AudioBufferPool(unsigned int maxNumberOfBuffers, unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames);
    // Frees everything, except the memory of buffers still handed out (their holders may still
    // write to it): that is reported and left allocated.
    ~AudioBufferPool();

    AudioBufferPool(const AudioBufferPool&) = delete;
    AudioBufferPool& operator=(const AudioBufferPool&) = delete;

    // The free buffer with the highest index, as a planar view of the requested shape with
    // sample rate 0. The reference stays valid until the buffer is returned. A request beyond
    // the pool's capacity, with no free buffer or with a zero count is refused: it is reported
    // and the answer is an empty view (no channels, no frames) that addresses no memory.
    AudioBuffer<T>& takeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames);
    // The same take, quietly answering null where takeAudioBuffer refuses.
    AudioBuffer<T>* tryTakeAudioBuffer(unsigned int numberOfChannels, unsigned int numberOfFrames);

    // Gives back the buffer whose sample pointers the view carries (any copy of a handed-out
    // view returns it). Returning a free buffer again changes nothing; a view from elsewhere is
    // reported and ignored.
    void returnAudioBuffer(AudioBuffer<T>& buffer);

    unsigned int getNumberOfAvailableBuffers() const;
    unsigned int getMaxNumberOfBuffers() const { return maxNumberOfBuffers; }
    unsigned int getMaxNumberOfChannels() const { return maxNumberOfChannels; }
    unsigned int getMaxNumberOfFrames() const { return maxNumberOfFrames; }

private:
    std::uint32_t maxNumberOfBuffers;
    std::uint32_t maxNumberOfChannels;
    std::uint32_t maxNumberOfFrames;
    struct AlignedDelete {
        void operator()(T* block) const;
    };
    // Entry i: the channel pointers of buffer i, into samples.
    std::vector<std::unique_ptr<T*[]>> dataBuffers;
    std::unique_ptr<T[], AlignedDelete> samples;
    // Slot i empty: buffer i is free; holding a view: handed out.
    std::vector<std::optional<AudioBuffer<T>>> audioBuffers;
    // The free slots as a max-heap (room for all of them reserved), and every slot by the address
    // of its channel pointers, ascending.
    std::vector<std::uint32_t> freeSlots;
    std::vector<std::pair<T**, std::uint32_t>> slotsByChannels;
    // What a refused take answers.
    AudioBuffer<T> refusedBuffer;
};

extern template class AudioBufferPool<short int>;
extern template class AudioBufferPool<float>;

} // namespace tessaron
