#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"
#include "tessaron/nodes/resampling/ResampledNodeState.h"

#include <functional>

namespace tessaron {

// Runs a single-bus sink at a sample rate of its own inside a graph running at another: each
// outer block is converted to the internal rate, and the wrapped sink receives whole blocks of
// the outer block length at that rate as they fill up (on average internal rate / outer rate
// blocks per outer block).
//
// Configuration: "sampleRate", the internal rate, and "node", the wrapped sink's node
// configuration (created through TessaronObjectFactory, owned by this node). A node given with
// setSinkNode stays its caller's. The wrapped node belongs to no graph: only this node negotiates
// and runs it. Limits: 1 or 2 channels, blocks that fit its ring of 48000 samples.
//
// Blocks run on the audio thread: no allocation, no lock. The setters are for configuration time.
class TESSARON_API ResampledSinkNode : public SingleBusAudioSinkNode {
public:
    ResampledSinkNode();
    explicit ResampledSinkNode(const TSAnyMap& configuration);
    ~ResampledSinkNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    SingleBusAudioSinkNode* getSinkNode() const;
    void setSinkNode(SingleBusAudioSinkNode* node);
    unsigned int getInternalSampleRate() const;
    // A new rate resets the converter.
    void setInternalSampleRate(unsigned int sampleRate);

    // Answers the wrapped sink's negotiation of the same channels and length at the internal
    // rate; this node's own format is left as it is.
    bool setBusFormat(AudioBusFormat& input) override;
    // The wrapped node runs blocks of the same length: it decides too.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    bool consume(AudioBus& input) override;

protected:
    // The wrapped sink, also one given with setSinkNode.
    void visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) override;

private:
    ResampledNodeState state;
    SingleBusAudioSinkNode* sinkNode = nullptr;
};

} // namespace tessaron
