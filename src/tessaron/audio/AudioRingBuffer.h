#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/Export.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaron {

// A queue of multichannel frames for one producer thread and one consumer thread, built from
// RingBuffers: one ring of interleaved frames, or one ring per channel (planar). Frames move to
// and from AudioBuffer views of the same layout and channel count.
//
// Threads: as RingBuffer; clear, construction, moves and destruction need both sides idle.
// A transfer that does not fit, or whose buffer has another layout, channel count or fewer
// frames than asked, is refused whole (reported, nothing moved).
template <typename T>
class TESSARON_API AudioRingBuffer {
public:
    // Owning rings that each hold numberOfFrames frames. Throws std::runtime_error (after
    // logging) for 0 channels.
    AudioRingBuffer(unsigned int numberOfFrames, unsigned int numberOfChannels, bool isInterleaved);
    // Rings laid wholly inside the caller's storage, which must outlive this object: interleaved
    // over the first numberOfFrames x numberOfChannels samples of storage.getData(), planar over
    // each channel's first numberOfFrames samples. Holds at most numberOfFrames - 1 frames.
    // Throws std::runtime_error (after logging) for 0 frames or channels, or storage with fewer
    // channels or frames than that.
    AudioRingBuffer(unsigned int numberOfFrames, unsigned int numberOfChannels, bool isInterleaved,
                    buffer::AudioData<T>& storage);
    AudioRingBuffer(AudioRingBuffer&& other) noexcept;
    AudioRingBuffer& operator=(AudioRingBuffer&& other) noexcept;
    ~AudioRingBuffer();

    // Producer side: appends the first numberOfFrames frames of sourceBuffer.
    void produce(const AudioBuffer<T>& sourceBuffer, unsigned int numberOfFrames);
    // Consumer side: moves the oldest frames into the start of destinationBuffer.
    void consume(AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames);
    // Consumer side: copies the oldest frames without removing them.
    void read(AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames);
    // Consumer side: drops up to numberOfFrames of the oldest frames.
    void discard(unsigned int numberOfFrames);
    // Empties every ring; both sides must be idle.
    void clear();

    unsigned int getAvailableFramesToConsume() const;
    unsigned int getAvailableFramesToProduce() const;

private:
    bool checkSource(const AudioBuffer<T>& sourceBuffer, unsigned int numberOfFrames) const;
    bool checkDestination(const AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames) const;
    unsigned int availableFrames(unsigned int (RingBuffer<T>::*count)() const) const;
    // One ring operation per ring: over the whole interleaved array, or over channel c's array.
    template <typename Operation>
    void forEachRing(unsigned int numberOfFrames, Operation operation) {
        if (isInterleaved) {
            operation(*ringBuffers[0], 0u, numberOfFrames * numberOfChannels);
            return;
        }
        for (unsigned int c = 0; c < ringBuffers.size(); ++c) {
            operation(*ringBuffers[c], c, numberOfFrames);
        }
    }

    std::vector<std::unique_ptr<RingBuffer<T>>> ringBuffers;
    std::uint32_t numberOfChannels;
    bool isInterleaved;
};

extern template class AudioRingBuffer<short int>;
extern template class AudioRingBuffer<float>;

} // namespace tessaron
