/*
 * Each block, copies this node's input buses into the caller's output buses, or clears every
 * caller bus while muted. The constructor sets the node type and registers the muted property.
 * setBusFormats returns the common rate-and-frames check. consume needs setGraphOutAudioBuses
 * called first.
 */
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "tessaron/core/Precondition.h"
#include "tessaron/graph/GraphIONodeSupport.h"

namespace tessaron {

namespace {
constexpr char outputNodeType[] = "Tessaron.GraphOutput";
}

AudioGraphOutputNode::AudioGraphOutputNode(unsigned int numberOfInputs) : AudioSinkNode(numberOfInputs) {
    type = outputNodeType;
    setObjectSubtype(std::string(outputNodeType));
    graphio::registerMutedProperty(*this, isMuted);
}

bool AudioGraphOutputNode::setBusFormats(AudioBusFormatList& busFormats) {
    return graphio::haveCommonRateAndFrames(busFormats);
}

bool AudioGraphOutputNode::consume(AudioBusList& buses) {
    TESSARON_PRECONDITION(graphOutAudioBuses != nullptr, false);
    const unsigned int count = graphOutAudioBuses->getNumberOfBuses();
    if (isMuted.load()) {
        for (unsigned int i = 0; i < count; ++i) {
            graphOutAudioBuses->getBus(i).clear();
        }
        return true;
    }
    const unsigned int inputs = buses.getNumberOfBuses();
    // Stops at the shorter list: with 3 caller buses and 2 inputs, caller bus 2 is left untouched.
    for (unsigned int i = 0; i < count && i < inputs; ++i) {
        AudioBus& callerBus = graphOutAudioBuses->getBus(i);
        // A caller bus without a buffer has nowhere to receive samples, so it is skipped.
        if (callerBus.buffer == nullptr) {
            continue;
        }
        const AudioBuffer<float>* input = buses.getBus(i).getBuffer();
        if (input != nullptr) {
            callerBus.buffer->copyFrom(*input);
        } else {
            callerBus.buffer->clear();
        }
    }
    return true;
}

} // namespace tessaron
