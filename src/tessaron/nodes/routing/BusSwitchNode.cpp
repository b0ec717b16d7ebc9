/*
 * Routes one input bus to one of N outputs chosen by an atomic index. The constructor reads the
 * bus count and the initial index, then registers "selectedBusIndex" through the shared selection
 * description, whose setter range-checks; setSelectedBus itself stores any index and only warns.
 * process loads the index once per block, so a change takes effect at the next block boundary, and
 * an out-of-range index leaves every output silent.
 */
#include "tessaron/nodes/routing/BusSwitchNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/routing/BusSelection.h"

#include <string>

namespace tessaron {

namespace {

constexpr char outOfRangeWarning[] =
    "[BusSwitchNode][process] Current selected bus is bigger than number of output buses, outputting silence...";

} // namespace

BusSwitchNode::BusSwitchNode(const TSAnyMap& configuration)
    : AudioProcessorNode(1, nodes::readBusCount(configuration, "numberOfOutputs", 2)) {
    type = "BusSwitchNode";
    // Must be set before the two calls below: setSelectedBus compares the index against it, and
    // busSelectionProperty captures it as the property's range.
    numberOfOutputBuses = getNumberOfOutputs();
    setSelectedBus(readFiniteNumber<unsigned int>(configuration, "selectedBusIndex", 0u));
    TSAnyMap property = nodes::busSelectionProperty(
        "The index of the output bus to which the input audio will be routed.", selectedBus, numberOfOutputBuses);
    // The shared description carries no default, so the switch adds one, 0, matching the
    // configuration's default index.
    property.set(description::key::defaultValue, TSAny(0));
    registerProperty("selectedBusIndex", property);
}

BusSwitchNode::~BusSwitchNode() = default;

std::uint32_t BusSwitchNode::getSelectedBus() const { return selectedBus.load(); }

bool BusSwitchNode::setSelectedBus(std::uint32_t index) {
    selectedBus.store(index);
    // Said once here, on the storing thread, rather than on the audio thread for every block.
    if (index >= numberOfOutputBuses) {
        Logger::warning(outOfRangeWarning);
        return false;
    }
    return true;
}

std::uint32_t BusSwitchNode::getNumberOfOutputBuses() const { return numberOfOutputBuses; }

bool BusSwitchNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    AudioBusFormat& input = inputBusFormats.getBusFormat(0);
    if (input.isSet()) {
        for (unsigned int i = 0; i < outputBusFormats.getNumberOfBuses(); ++i) {
            outputBusFormats.getBusFormat(i) = input;
        }
        return true;
    }
    if (!AudioBusFormatList::matchBusFormats(outputBusFormats)) {
        return false;
    }
    input = outputBusFormats.getBusFormat(0);
    return true;
}

bool BusSwitchNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // Loaded once so that the clearing loop and the copy use the same index, even if the control
    // thread stores a new one during the block.
    const std::uint32_t selected = selectedBus.load();
    for (std::uint32_t i = 0; i < numberOfOutputBuses; ++i) {
        // Skipping the selected index spares a bus that is overwritten just below; when selected
        // is out of range, no index is skipped and all outputs are cleared.
        if (i != selected) {
            nodes::clearBus(outBuses.getBus(i));
        }
    }
    if (selected < numberOfOutputBuses) {
        nodes::copyBus(inBuses.getBus(0), outBuses.getBus(selected));
        return true;
    }
    return false;
}

TSAnyMap BusSwitchNode::getNumberOfOutputsConfiguration() {
    return nodes::busCountConfiguration("Number of Output Buses", "The number of output audio buses to select from.");
}

NodeTypeInfo BusSwitchNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "BusSwitch", "Bus Switch",
        "Forwards a single input audio bus to a single output audio bus out of multiple output audio buses.",
        {category::audioProcessing, category::mixing},
        TSAnyMap{{"numberOfOutputs", TSAny(getNumberOfOutputsConfiguration())}});
}

} // namespace tessaron
