/*
 * Forwards one of several input buses to a single output, chosen by an atomic index that the
 * control side may change while blocks run. The constructor reads the input count and registers it
 * along with a selectedBus property bounded to the valid indexes. Negotiation makes every bus
 * share one format, and process copies the selected bus or writes silence.
 */
#include "tessaron/nodes/routing/BusSelectNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Logger.h"
#include "tessaron/nodes/NodeSupport.h"
#include "tessaron/nodes/routing/BusSelection.h"

#include <string>

namespace tessaron {

namespace {

namespace key = description::key;

constexpr char selectOutOfRangeWarning[] =
    "[BusSelectNode][process] Current selected bus is bigger than number of input buses, outputting silence...";

} // namespace

BusSelectNode::BusSelectNode(const TSAnyMap& configuration)
    : AudioProcessorNode(nodes::readBusCount(configuration, "numberOfInputs", 2), 1) {
    type = "BusSelectNode";
    numberOfInputBuses = getNumberOfInputs();
    TSAnyMap numberOfInputs = getNumberOfInputsConfiguration();
    // Registered with the count actually used, so the configuration reports it.
    numberOfInputs.set(key::value, TSAny(numberOfInputBuses));
    registerConfiguration("numberOfInputs", numberOfInputs);
    TSAnyMap property = nodes::busSelectionProperty("The currently selected bus index.", selectedBus, numberOfInputBuses);
    property.set(key::min, TSAny(0));
    // With 4 inputs the property runs from 0 to 3.
    property.set(key::max, TSAny(static_cast<int>(numberOfInputBuses) - 1));
    property.set(key::readOnly, TSAny(false));
    registerProperty("selectedBus", property);
}

BusSelectNode::~BusSelectNode() = default;

std::uint32_t BusSelectNode::getSelectedBus() const { return selectedBus.load(); }

bool BusSelectNode::setSelectedBus(std::uint32_t index) {
    // Stored even when out of range; process then writes silence and answers false until a valid
    // index is set.
    selectedBus.store(index);
    // Said once here, on the storing thread, rather than on the audio thread for every block.
    if (index >= numberOfInputBuses) {
        Logger::warning(selectOutOfRangeWarning);
        return false;
    }
    return true;
}

std::uint32_t BusSelectNode::getNumberOfInputBuses() const { return numberOfInputBuses; }

bool BusSelectNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    AudioBusFormat& output = outputBusFormats.getBusFormat(0);
    // Once any input is set, all inputs must match, and the output takes bus 0's format.
    if (inputBusFormats.isPartlySet()) {
        if (!AudioBusFormatList::matchBusFormats(inputBusFormats)) {
            return false;
        }
        output = inputBusFormats.getBusFormat(0);
        return true;
    }
    // With no input set, the output's format, if it has one, is given to every input.
    if (!output.isSet()) {
        return false;
    }
    for (unsigned int i = 0; i < inputBusFormats.getNumberOfBuses(); ++i) {
        inputBusFormats.getBusFormat(i) = output;
    }
    return true;
}

bool BusSelectNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // Loaded once so that the range check and the copy use the same index even if it changes
    // meanwhile.
    const std::uint32_t selected = selectedBus.load();
    const AudioBus& output = outBuses.getBus(0);
    if (selected < numberOfInputBuses) {
        nodes::copyBus(inBuses.getBus(selected), output);
        return true;
    }
    nodes::clearBus(output);
    return false;
}

TSAnyMap BusSelectNode::getNumberOfInputsConfiguration() {
    return nodes::busCountConfiguration("Number of Input Buses", "The number of input audio buses to select from.");
}

NodeTypeInfo BusSelectNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("BusSelect", "Bus Select",
                                  "Selects and forwards a single audio bus from multiple input audio buses to it's output.",
                                  {category::audioProcessing, category::mixing},
                                  TSAnyMap{{"numberOfInputs", TSAny(getNumberOfInputsConfiguration())}});
}

} // namespace tessaron
