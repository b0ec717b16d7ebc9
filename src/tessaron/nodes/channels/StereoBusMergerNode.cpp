/*
 * A merger whose inputs are each two channels wide. Negotiation and copying are both delegated to
 * the shared merger code with a width of 2.
 */
#include "tessaron/nodes/channels/StereoBusMergerNode.h"

#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/channels/BusMerging.h"

namespace tessaron {

namespace {

// With this width, input i fills output channels 2i and 2i + 1.
constexpr unsigned int channelsPerStereoInput = 2;

} // namespace

StereoBusMergerNode::StereoBusMergerNode(const TSAnyMap& configuration)
    : AudioProcessorNode(nodes::readBusCount(configuration, "numberOfInputs", 2), 1) {
    // Without "Node", unlike the type texts of the other nodes.
    type = "StereoBusMerger";
}

StereoBusMergerNode::~StereoBusMergerNode() = default;

bool StereoBusMergerNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return nodes::negotiateMerger(inputBusFormats, outputBusFormats, channelsPerStereoInput);
}

bool StereoBusMergerNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    nodes::mergeBuses(inBuses, outBuses, channelsPerStereoInput);
    return true;
}

NodeTypeInfo StereoBusMergerNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("StereoBusMerger", "Stereo Bus Merger", "Converts n stereo audio buses into a single audio bus with n*2 channels.", {category::audioProcessing, category::mixing});
}

} // namespace tessaron
