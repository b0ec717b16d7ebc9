/*
 * Moves audio frames through RingBuffer rings: an interleaved layout keeps one ring holding every
 * channel's samples, and a planar layout keeps one ring per channel, all moved by the same frame
 * counts. Each transfer checks the buffer's layout, channel count and length and the rings' room
 * before touching any ring, then hands every ring its pointer and item count through forEachRing.
 * The rings allocate their own slots or are placed into an AudioData block passed in. Failed
 * construction is logged and thrown, so a half-built ring buffer is never returned.
 */
#include "tessaron/audio/AudioRingBuffer.h"

#include "tessaron/core/Logger.h"
#include "tessaron/core/Precondition.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessaron {

namespace {

// Logs before throwing, so the reason is recorded even when the exception is caught without being
// read.
[[noreturn]] void refuseConstruction(const std::string& reason) {
    const std::string message = "[AudioRingBuffer] " + reason;
    Logger::error(message);
    throw std::runtime_error(message);
}

// The samples of one ring (interleaved: all channels; planar: one); a ring counts its slots (one
// more) in 32 bits.
unsigned int ringCapacity(unsigned int numberOfFrames, unsigned int numberOfChannels) {
    const std::size_t samples = std::size_t{numberOfFrames} * numberOfChannels;
    // The ring holds one slot more than the samples, so at the 32-bit maximum that slot count
    // would wrap to 0; that size and every larger one are refused.
    if (samples >= std::numeric_limits<std::uint32_t>::max()) {
        refuseConstruction("A ring of " + std::to_string(numberOfFrames) + " frames x " +
                           std::to_string(numberOfChannels) + " channels exceeds 4294967294 samples.");
    }
    return static_cast<unsigned int>(samples);
}

} // namespace

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(unsigned int numberOfFrames, unsigned int numberOfChannels, bool isInterleaved)
    : numberOfChannels(numberOfChannels), isInterleaved(numberOfChannels == 1 ? false : isInterleaved) {
    if (numberOfChannels == 0) {
        refuseConstruction("Number of channels must be greater than 0.");
    }
    // Tests the member, which the mono rule may have turned off, and not the parameter.
    if (this->isInterleaved) {
        ringBuffers.push_back(std::make_unique<RingBuffer<T>>(ringCapacity(numberOfFrames, numberOfChannels)));
    } else {
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            // Planar rings hold numberOfFrames samples each, one ring per channel.
            ringBuffers.push_back(std::make_unique<RingBuffer<T>>(ringCapacity(numberOfFrames, 1)));
        }
    }
}

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(unsigned int numberOfFrames, unsigned int numberOfChannels, bool isInterleaved,
                                    buffer::AudioData<T>& storage)
    : numberOfChannels(numberOfChannels), isInterleaved(numberOfChannels == 1 ? false : isInterleaved) {
    if (numberOfFrames == 0 || numberOfChannels == 0) {
        refuseConstruction("Number of frames and channels must be greater than 0.");
    }
    // Both sizes must fit separately; a larger block by sample total alone, with fewer channels,
    // is refused.
    if (storage.getMaxNumberOfChannels() < numberOfChannels || storage.getMaxNumberOfFrames() < numberOfFrames) {
        refuseConstruction("Storage of " + std::to_string(storage.getMaxNumberOfChannels()) + " channels x " +
                           std::to_string(storage.getMaxNumberOfFrames()) + " frames cannot hold " +
                           std::to_string(numberOfChannels) + " channels x " + std::to_string(numberOfFrames) +
                           " frames.");
    }
    // The slots are exactly the samples named, so every ring lies inside the storage.
    if (this->isInterleaved) {
        // Example: 512 frames x 2 channels ask for capacity 1023, giving 1024 slots, exactly the
        // first 1024 samples of the block.
        ringBuffers.push_back(
            std::make_unique<RingBuffer<T>>(ringCapacity(numberOfFrames, numberOfChannels) - 1, storage.getData()));
    } else {
        for (unsigned int c = 0; c < numberOfChannels; ++c) {
            // Capacity numberOfFrames - 1 makes numberOfFrames slots, which fit inside channel c's
            // maxNumberOfFrames samples.
            ringBuffers.push_back(
                std::make_unique<RingBuffer<T>>(numberOfFrames - 1, storage.getChannelPointers()[c]));
        }
    }
}

template <typename T>
AudioRingBuffer<T>::AudioRingBuffer(AudioRingBuffer&& other) noexcept
    : ringBuffers(std::move(other.ringBuffers)),
      numberOfChannels(other.numberOfChannels),
      isInterleaved(other.isInterleaved) {
    // The source keeps no rings: leave it a ring buffer of no channels that refuses transfers.
    other.ringBuffers.clear();
    // With no rings and no channels, both available counts are 0 and the channel check refuses
    // every later transfer.
    other.numberOfChannels = 0;
    other.isInterleaved = false;
}

template <typename T>
AudioRingBuffer<T>& AudioRingBuffer<T>::operator=(AudioRingBuffer&& other) noexcept {
    // Without this test, a self-move would clear the rings it had just kept.
    if (this != &other) {
        // The rings held here before are destroyed by this assignment.
        ringBuffers = std::move(other.ringBuffers);
        numberOfChannels = other.numberOfChannels;
        isInterleaved = other.isInterleaved;
        other.ringBuffers.clear();
        other.numberOfChannels = 0;
        other.isInterleaved = false;
    }
    return *this;
}

template <typename T>
AudioRingBuffer<T>::~AudioRingBuffer() = default;

template <typename T>
bool AudioRingBuffer<T>::checkSource(const AudioBuffer<T>& sourceBuffer, unsigned int numberOfFrames) const {
    // The checks run in this order, and the first failure ends the transfer before any ring has
    // moved.
    TESSARON_PRECONDITION(isInterleaved == sourceBuffer.getIsInterleaved(), false);
    TESSARON_PRECONDITION(numberOfChannels == sourceBuffer.getNumberOfChannels(), false);
    TESSARON_PRECONDITION(numberOfFrames <= sourceBuffer.getNumberOfFrames(), false);
    // The whole request must fit; a request larger than the room is refused rather than shortened.
    TESSARON_PRECONDITION(getAvailableFramesToProduce() >= numberOfFrames, false);
    return true;
}

template <typename T>
bool AudioRingBuffer<T>::checkDestination(const AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames) const {
    TESSARON_PRECONDITION(isInterleaved == destinationBuffer.getIsInterleaved(), false);
    TESSARON_PRECONDITION(numberOfChannels == destinationBuffer.getNumberOfChannels(), false);
    TESSARON_PRECONDITION(numberOfFrames <= destinationBuffer.getNumberOfFrames(), false);
    TESSARON_PRECONDITION(getAvailableFramesToConsume() >= numberOfFrames, false);
    return true;
}

template <typename T>
void AudioRingBuffer<T>::produce(const AudioBuffer<T>& sourceBuffer, unsigned int numberOfFrames) {
    // Zero frames return before the checks, so an empty transfer is never reported even with a
    // mismatched buffer.
    if (numberOfFrames == 0 || !checkSource(sourceBuffer, numberOfFrames)) {
        return;
    }
    forEachRing(numberOfFrames, [&](RingBuffer<T>& ring, unsigned int channel, unsigned int items) {
        ring.produce(sourceBuffer.getReadPointer(channel), items);
    });
}

template <typename T>
void AudioRingBuffer<T>::consume(AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames) {
    if (numberOfFrames == 0 || !checkDestination(destinationBuffer, numberOfFrames)) {
        return;
    }
    forEachRing(numberOfFrames, [&](RingBuffer<T>& ring, unsigned int channel, unsigned int items) {
        // Each ring writes through the channel's write pointer; an interleaved buffer has one ring
        // and one pointer for all channels.
        ring.consume(destinationBuffer.getWritePointer(channel), items);
    });
}

template <typename T>
void AudioRingBuffer<T>::read(AudioBuffer<T>& destinationBuffer, unsigned int numberOfFrames) {
    if (numberOfFrames == 0 || !checkDestination(destinationBuffer, numberOfFrames)) {
        return;
    }
    forEachRing(numberOfFrames, [&](RingBuffer<T>& ring, unsigned int channel, unsigned int items) {
        // Same checks and room as consume, but each ring is handed read instead of consume.
        ring.read(destinationBuffer.getWritePointer(channel), items);
    });
}

template <typename T>
void AudioRingBuffer<T>::discard(unsigned int numberOfFrames) {
    // Bounded first, so that the interleaved sample count cannot wrap.
    forEachRing(std::min(numberOfFrames, getAvailableFramesToConsume()),
                [](RingBuffer<T>& ring, unsigned int, unsigned int items) { ring.discard(items); });
}

template <typename T>
void AudioRingBuffer<T>::clear() {
    for (auto& ring : ringBuffers) {
        // Every ring is reset together, so the rings keep equal frame counts.
        ring->reset();
    }
}

template <typename T>
unsigned int AudioRingBuffer<T>::getAvailableFramesToConsume() const {
    return availableFrames(&RingBuffer<T>::getAvailableItemsToConsume);
}

template <typename T>
unsigned int AudioRingBuffer<T>::getAvailableFramesToProduce() const {
    return availableFrames(&RingBuffer<T>::getAvailableItemsToProduce);
}

template <typename T>
unsigned int AudioRingBuffer<T>::availableFrames(unsigned int (RingBuffer<T>::*count)() const) const {
    // A moved-from ring buffer has no rings and answers 0.
    if (ringBuffers.empty()) {
        return 0;
    }
    if (isInterleaved) {
        // Example: 1023 free items over 2 channels give 511 frames; a partial frame is never
        // counted.
        return (ringBuffers[0].get()->*count)() / numberOfChannels;
    }
    // The rings move by the same frame counts; the smallest is what a caller may rely on.
    unsigned int frames = std::numeric_limits<unsigned int>::max();
    for (const auto& ring : ringBuffers) {
        // With no rings the loop would leave the maximum, which the empty test above rules out.
        frames = std::min(frames, (ring.get()->*count)());
    }
    return frames;
}

template class AudioRingBuffer<short int>;
template class AudioRingBuffer<float>;

} // namespace tessaron
