#include "tessaron/nodes/structure/PipeSourceNode.h"

#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/structure/Pipe.h"
#include "tessaron/nodes/structure/PipeIDProperty.h"

namespace tessaron {

PipeSourceNode::PipeSourceNode() : pipeID(new std::string()) {
    registerPipeIDProperty(
        *this, [this] { return getPipeID(); }, [this](const std::string& name) { setPipeID(name); });
}

PipeSourceNode::PipeSourceNode(const TSAnyMap&) : PipeSourceNode() {}

PipeSourceNode::~PipeSourceNode() { delete pipeID.load(); }

NodeTypeInfo PipeSourceNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("PipeSource", "Pipe Source",
                                  "Receives audio data from a Pipe. A pipe can be used to avoid cycles in the audio "
                                  "graph.",
                                  {category::utility});
}

std::string PipeSourceNode::getPipeID() const {
    const PipeRegistry::ReadScope scope;
    return *pipeID.load();
}

void PipeSourceNode::setPipeID(const std::string& newPipeID) {
    const std::string* previous = pipeID.exchange(new std::string(newPipeID));
    PipeRegistry::getInstance().waitForReaders();
    delete previous;
    // A name set again empty is a new cause.
    notSetLogged.store(false);
}

Pipe* PipeSourceNode::findPipe(const PipeRegistry::ReadScope& scope) const {
    const std::string& name = *pipeID.load();
    if (name.empty()) {
        // Once per empty name, not on every block. Built once: the audio thread only hands it on.
        // Never destroyed, as no static of the library is (ProcessLifetime).
        static const std::string notSet = "[PipeSourceNode] Pipe ID is not set.";
        if (!notSetLogged.exchange(true)) {
            Logger::error(notSet);
        }
        return nullptr;
    }
    return scope.find(name);
}

bool PipeSourceNode::setBusFormat(AudioBusFormat& output) {
    const PipeRegistry::ReadScope scope;
    Pipe* pipe = findPipe(scope);
    return pipe != nullptr && pipe->setFormat(output);
}

bool PipeSourceNode::produce(AudioBus& output) {
    const PipeRegistry::ReadScope scope;
    Pipe* pipe = findPipe(scope);
    if (pipe != nullptr && pipe->read(output)) {
        return true;
    }
    // Silence rather than the previous block again.
    if (output.isConnected()) {
        output.clear();
    }
    return false;
}

} // namespace tessaron
