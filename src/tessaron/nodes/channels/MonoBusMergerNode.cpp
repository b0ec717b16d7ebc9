/*
 * A merger whose inputs are each one channel wide. Negotiation and copying are both delegated to
 * the shared merger code with a width of 1.
 */
#include "tessaron/nodes/channels/MonoBusMergerNode.h"

#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/channels/BusMerging.h"

namespace tessaron {

namespace {

// The width of each input, given to the shared merger code. Output channel i is therefore input i.
constexpr unsigned int channelsPerMonoInput = 1;

} // namespace

MonoBusMergerNode::MonoBusMergerNode(const TSAnyMap& configuration)
    : AudioProcessorNode(nodes::readBusCount(configuration, "numberOfInputs", 2), 1) {
    type = "MonoBusMergerNode";
}

MonoBusMergerNode::~MonoBusMergerNode() = default;

bool MonoBusMergerNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return nodes::negotiateMerger(inputBusFormats, outputBusFormats, channelsPerMonoInput);
}

bool MonoBusMergerNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    nodes::mergeBuses(inBuses, outBuses, channelsPerMonoInput);
    return true;
}

NodeTypeInfo MonoBusMergerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("MonoBusMerger", "Mono Bus Merger", "Converts n mono audio buses into a single audio bus with n channels.", {category::audioProcessing, category::mixing});
}

} // namespace tessaron
