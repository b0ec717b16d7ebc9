#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioData.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"
#include "tessaron/nodes/resampling/ResampledNodeState.h"

#include <functional>

namespace tessaron {

// Runs a single-bus source at a sample rate of its own inside a graph running at another: for
// each outer block it pulls blocks of the outer block length from the wrapped source at the
// internal rate until enough converted frames are waiting (on average internal rate / outer rate
// pulls per outer block), then hands one block on.
//
// Configuration, ownership and limits as ResampledSinkNode ("sampleRate", "node", setSourceNode).
// When the wrapped source answers false, or the conversions yield too little within a few pulls
// more than the rates need, the outer block is silent and produce answers false: it never spins.
//
// Blocks run on the audio thread: no allocation, no lock. The setters are for configuration time.
class TESSARON_API ResampledSourceNode : public SingleBusAudioSourceNode {
public:
    ResampledSourceNode();
    explicit ResampledSourceNode(const TSAnyMap& configuration);
    ~ResampledSourceNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    SingleBusAudioSourceNode* getSourceNode() const;
    void setSourceNode(SingleBusAudioSourceNode* node);
    unsigned int getInternalSampleRate() const;
    // A new rate resets the converter.
    void setInternalSampleRate(unsigned int sampleRate);

    // Answers the wrapped source's negotiation of the same channels and length at the internal
    // rate; this node's own format is left as it is.
    bool setBusFormat(AudioBusFormat& output) override;
    // The wrapped node runs blocks of the same length: it decides too.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    bool produce(AudioBus& output) override;

protected:
    // The wrapped source, also one given with setSourceNode.
    void visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) override;

private:
    ResampledNodeState state;
    SingleBusAudioSourceNode* sourceNode = nullptr;
    // The wrapped source's block (planar, 2 x 48000 frames).
    buffer::AudioData<float> wrappedBlock;
};

} // namespace tessaron
