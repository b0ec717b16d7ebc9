#pragma once

#include "tessaron/audio/AudioBuffer.h"
#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/CallbackSlot.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <functional>
#include <memory>

namespace tessaron {

// A sink that lets a host look at the audio reaching it: each block is copied into a buffer of
// the node's own, then the host's callback (if any) runs, synchronously on the audio thread, and
// reads that copy through getTappedBuffer. The node is not in the built-in catalogue: a host
// creates it and adds it to a graph.
//
// Threads: the callback may be set or cleared on a control thread while blocks run (see
// CallbackSlot); it runs on the audio thread and must not block. The tapped buffer is sized at
// negotiation (which allocates) and rewritten by every block: read it inside the callback, or
// while no block runs.
class TESSARON_API TapAudioNode : public SingleBusAudioSinkNode {
public:
    using Callback = std::function<void()>;

    TapAudioNode();
    ~TapAudioNode() override;

    // Control thread. An empty callback clears it.
    void setCallback(Callback callback);
    void clearCallback();

    // The copy of the last block (planar, at the negotiated format); null before the first
    // negotiation.
    const AudioBuffer<float>* getTappedBuffer() const;

    // Replaces the tapped buffer with one of the format's channels and frames; always true.
    bool setBusFormat(AudioBusFormat& input) override;
    // A shorter block keeps the copy's storage; a longer one has the graph negotiate again.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Copies the block, then calls the callback; always true. Allocates nothing.
    bool consume(AudioBus& input) override;

private:
    CallbackSlot<> callback;
    std::unique_ptr<buffer::AudioData<float>> storage;
    std::unique_ptr<AudioBuffer<float>> tappedBuffer;
};

} // namespace tessaron
