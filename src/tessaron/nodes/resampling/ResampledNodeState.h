#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/audio/Resampler.h"
#include "tessaron/audio/RingBuffer.h"
#include "tessaron/core/TSAnyMap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaron {

class Node;
class TessaronObject;

// What ResampledSinkNode and ResampledSourceNode share: the internal rate, the wrapped node built
// from configuration, the converter, the ring of converted frames between blocks, and the
// converter's output and interleaving scratch (2 x 48000 samples each), all allocated here.
// Internal to the library.
//
// Limits: 1 or 2 channels, and a block plus one converted block must fit the ring (48000
// samples); negotiation refuses anything larger, so a block never waits for room that cannot
// come.
class ResampledNodeState {
public:
    static constexpr unsigned int ringSamples = 48000;

    // The sink converts its blocks to the internal rate; the source converts the wrapped node's
    // blocks from it. The kind also names the node in messages.
    enum class Kind { Sink, Source };

    explicit ResampledNodeState(Kind kind);
    ~ResampledNodeState();

    // Walks the configuration in key order: "sampleRate" sets the internal rate; "node" creates
    // the wrapped node through TessaronObjectFactory (parented to owner, owned here) and keeps it
    // when accepts(node) says it is of the wrapped kind; other keys are logged. A node that
    // cannot be created or is refused is logged and ends the walk. Answers the kept node or null.
    Node* configure(TessaronObject& owner, const TSAnyMap& configuration, const std::function<bool(Node&)>& accepts);

    unsigned int getInternalSampleRate() const { return internalSampleRate; }
    // A new rate resets the converter.
    void setInternalSampleRate(unsigned int sampleRate);

    // The format the wrapped node runs at for the node's format: the same channels and block
    // length at the internal rate. Logs and answers nothing without a wrapped node or internal
    // rate, and for formats beyond the limits; nothing for an unset format. A new channel count
    // drops the converter's and the ring's leftovers, which would no longer line up.
    std::optional<AudioBusFormat> wrappedFormat(bool hasWrappedNode, const AudioBusFormat& format);
    // Audio thread: whether blocks of that length at the format negotiated last keep within the
    // ring, as wrappedFormat requires.
    bool takesBlockLength(std::uint32_t numberOfFrames) const;

    // Audio thread: whether a block buffer keeps within the limits (planar or mono, 1 or 2
    // channels, one block fits the ring).
    static bool fits(const AudioBuffer<float>& buffer);

    // Audio thread: converts frames interleaved frames of `channels` channels into the ring, as
    // many as it has room for; answers the frames added.
    unsigned int convertIntoRing(const float* interleaved, unsigned int frames, unsigned int channels,
                                 unsigned int fromRate, unsigned int toRate);
    // Audio thread: whether the ring holds a block of frames x channels.
    bool holdsBlock(unsigned int frames, unsigned int channels) const;
    // Audio thread: moves one block out of the ring into planar channel arrays.
    void takeBlock(float* const* planar, unsigned int frames, unsigned int channels);
    // Audio thread: the planar channels as one interleaved array (the scratch, or the channel
    // itself for mono).
    const float* interleave(const float* const* planar, unsigned int frames, unsigned int channels);

    // Planar channels over the converter's output scratch: room for one block, overwritten by
    // the next conversion.
    float* const* getConvertedChannels() { return convertedScratch.getChannelPointers(); }

private:
    bool ringTakes(std::uint32_t frames, std::uint32_t channels, std::uint32_t sampleRate) const;

    Kind kind;
    // "[ResampledSinkNode] " or "[ResampledSourceNode] "; "Sink" or "Source".
    std::string prefix;
    std::string wrappedKind;
    unsigned int internalSampleRate = 0;
    unsigned int negotiatedChannels = 0;
    unsigned int negotiatedSampleRate = 0;
    std::unique_ptr<Node> createdNode;
    Resampler converter;
    RingBuffer<float> ring;
    buffer::AudioData<float> convertedScratch;
    buffer::AudioData<float> interleavingScratch;
};

} // namespace tessaron
