#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/graph/Node.h"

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
};

} // namespace tessaron
