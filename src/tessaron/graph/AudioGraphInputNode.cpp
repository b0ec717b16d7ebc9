/*
 * Each block, copies the caller's input buses into this node's output buses, or clears every
 * output bus while muted. The constructor sets the node type and registers the muted property.
 * setBusFormats returns the common rate-and-frames check. produce needs setGraphInAudioBuses
 * called first.
 */
#include "tessaron/graph/AudioGraphInputNode.h"

#include "tessaron/core/Precondition.h"
#include "tessaron/graph/GraphIONodeSupport.h"

namespace tessaron {

namespace {
constexpr char inputNodeType[] = "Tessaron.GraphInput";
}

AudioGraphInputNode::AudioGraphInputNode(unsigned int numberOfOutputs) : AudioSourceNode(numberOfOutputs) {
    type = inputNodeType;
    setObjectSubtype(std::string(inputNodeType));
    graphio::registerMutedProperty(*this, isMuted);
}

bool AudioGraphInputNode::setBusFormats(AudioBusFormatList& busFormats) {
    return graphio::haveCommonRateAndFrames(busFormats);
}

bool AudioGraphInputNode::produce(AudioBusList& buses) {
    TESSARON_PRECONDITION(graphInAudioBuses != nullptr, false);
    const unsigned int count = buses.getNumberOfBuses();
    // While muted, every output bus is cleared, connected or not, and the caller's list is not
    // read.
    if (isMuted.load()) {
        for (unsigned int i = 0; i < count; ++i) {
            buses.getBus(i).clear();
        }
        return true;
    }
    for (unsigned int i = 0; i < count; ++i) {
        AudioBus& bus = buses.getBus(i);
        // An unconnected output bus is left as it is.
        if (!bus.isConnected()) {
            continue;
        }
        // Caller bus i feeds output bus i.
        const AudioBuffer<float>* callerBuffer = graphInAudioBuses->getBus(i).getBuffer();
        if (callerBuffer != nullptr) {
            bus.buffer->copyFrom(*callerBuffer);
        } else {
            // A caller bus with a format but no samples: silence rather than stale samples.
            bus.buffer->clear();
        }
    }
    return true;
}

} // namespace tessaron
