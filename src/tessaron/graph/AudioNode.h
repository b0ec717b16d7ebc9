#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/graph/Node.h"

#include <cstdint>
#include <string>

namespace tessaron {

// The base of nodes that carry audio. The audio graph tells the three roles apart by class
// (AudioSourceNode, AudioProcessorNode, AudioSinkNode, tested in that order).
class TESSARON_API AudioNode : public Node {
public:
    AudioNode(unsigned int numberOfInputs, unsigned int numberOfOutputs);
    ~AudioNode() override;

    // objectID + " (" + type + ")": how the graph names a node in its messages. Control side
    // only: it allocates and reads the ID under the identity lock.
    virtual std::string getDisplayName();

    // Runs on the audio thread when a started graph's caller changes its block length and
    // nothing else: the node's negotiated formats stay as they are, with that many frames, and
    // setBusFormats is not called again, so the node keeps its state. Answer false when the node
    // cannot take blocks of that length so; the graph then negotiates every format again. Must
    // not allocate or lock.
    virtual bool acceptBlockLength(std::uint32_t numberOfFrames);

    // Why the node's last setBusFormats refused, for the graph's refusal of the block (and so
    // the answer of whoever ran it): "it records 1 channel; its input has 2 ...". Empty when the
    // node does not say. The graph asks right after a refusal, on the thread that negotiates.
    virtual std::string getFormatRefusal() const;
};

} // namespace tessaron
