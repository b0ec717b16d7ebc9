/*
 * Copies its single input bus into every output bus on each block, with the output count read from
 * the configuration and all buses negotiated to one shared format.
 */
#include "tessaron/nodes/routing/BusSplitterNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

BusSplitterNode::BusSplitterNode(const TSAnyMap& configuration)
    : AudioProcessorNode(1, nodes::readBusCount(configuration, "numberOfOutputs", 4)) {
    type = "BusSplitterNode";
}

BusSplitterNode::~BusSplitterNode() = default;

bool BusSplitterNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return AudioBusFormatList::matchBusFormats(inputBusFormats, outputBusFormats);
}

bool BusSplitterNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    const AudioBus& input = inBuses.getBus(0);
    for (unsigned int i = 0; i < outBuses.getNumberOfBuses(); ++i) {
        // Input 0 is fetched once per block and copied to each output in turn, so N outputs cost N
        // copies of the same block.
        nodes::copyBus(input, outBuses.getBus(i));
    }
    return true;
}

NodeTypeInfo BusSplitterNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("BusSplitter", "Bus Splitter", "Splits a single audio bus into multiple audio buses.",
                                  {category::audioProcessing, category::mixing});
}

} // namespace tessaron
