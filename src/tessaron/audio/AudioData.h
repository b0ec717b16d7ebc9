#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tessaron::buffer {

// Owned, zero-filled scratch storage for up to maxNumberOfChannels x maxNumberOfFrames samples
// in one contiguous block, with per-channel pointers into it: channel c starts at
// getData() + c * maxNumberOfFrames. The block serves as planar storage (getChannelPointers) or
// as one interleaved array (getData). Allocated once; pointers into it stay valid for its life.
//
// A zero size is refused: the storage is then empty (both sizes 0, no memory).
template <typename T>
class TESSARON_API AudioData {
public:
    AudioData(unsigned int maxNumberOfChannels, unsigned int maxNumberOfFrames);

    AudioData(const AudioData&) = delete;
    AudioData& operator=(const AudioData&) = delete;

    T* getData() { return data.get(); }
    T** getChannelPointers() { return channelPointers.get(); }
    unsigned int getMaxNumberOfChannels() const { return maxNumberOfChannels; }
    unsigned int getMaxNumberOfFrames() const { return maxNumberOfFrames; }

private:
    // The block comes from calloc: fresh pages are zero already, so pages never written cost
    // nothing (a player's resampler scratch, say, when no rate is converted).
    struct FreeBlock {
        void operator()(T* block) const noexcept { std::free(block); }
    };

    std::uint32_t maxNumberOfChannels;
    std::uint32_t maxNumberOfFrames;
    std::unique_ptr<T[], FreeBlock> data;
    std::unique_ptr<T*[]> channelPointers;
};

extern template class AudioData<short int>;
extern template class AudioData<int>;
extern template class AudioData<float>;

} // namespace tessaron::buffer
