/*
 * Owns a Pipe and exposes it through the node interface: format negotiation sets the pipe's
 * format, each consumed block is written into it, and "pipeID" reads and renames it.
 */
#include "tessaron/nodes/structure/PipeSinkNode.h"

#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/structure/PipeIDProperty.h"

namespace tessaron {

PipeSinkNode::PipeSinkNode() {
    // Both callbacks capture this, so they reach the pipe member only while the node lives.
    registerPipeIDProperty(
        *this, [this] { return pipe.getName(); }, [this](const std::string& name) { pipe.setName(name); });
}

PipeSinkNode::PipeSinkNode(const TSAnyMap&) : PipeSinkNode() {}

PipeSinkNode::~PipeSinkNode() = default;

NodeTypeInfo PipeSinkNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("PipeSink", "Pipe Sink",
                                  "Sends audio data to a Pipe. A pipe can be used to avoid cycles in the audio graph.",
                                  {category::utility});
}

bool PipeSinkNode::setBusFormat(AudioBusFormat& input) { return pipe.setFormat(input); }

bool PipeSinkNode::consume(AudioBus& input) { return pipe.write(input); }

} // namespace tessaron
