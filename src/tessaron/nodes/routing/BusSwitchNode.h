#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// One input, N outputs: the input goes to the selected output, every other output is silent.
//
// Configuration: "numberOfOutputs" (default 2; outside 1..64 the constructor throws
// std::out_of_range) and "selectedBusIndex" (default 0, stored without a range check). Property
// "selectedBusIndex": an index below N; a larger one is refused with "SelectedBus cannot be
// bigger than or equal than number of input buses." and the selection stays.
//
// Threads: the control thread writes the selection, the audio thread reads it once per block.
class TESSARON_API BusSwitchNode : public AudioProcessorNode {
public:
    explicit BusSwitchNode(const TSAnyMap& configuration = TSAnyMap());
    ~BusSwitchNode() override;

    std::uint32_t getSelectedBus() const;
    // Stores any index; answers whether it is below N. A larger one silences every block and is
    // logged as a warning here, once (also when it comes from the configuration).
    bool setSelectedBus(std::uint32_t index);
    std::uint32_t getNumberOfOutputBuses() const;

    // A set input goes to every output (set outputs are overwritten). Otherwise the set outputs
    // must agree; every output takes that format and the input output 0's.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Clears the other outputs and copies the input to the selected one. An index at or above N
    // leaves every output silent and answers false. Runs on the audio thread: no allocation, no
    // lock, no logging.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    // The description of "numberOfOutputs" that the catalogue lists (the node registers none).
    static TSAnyMap getNumberOfOutputsConfiguration();
    static NodeTypeInfo getNodeTypeInfo();

private:
    std::uint32_t numberOfOutputBuses = 0;
    std::atomic<std::uint32_t> selectedBus{0};
};

} // namespace tessaron
