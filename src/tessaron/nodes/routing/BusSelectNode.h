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

// N inputs, one output: the output carries the selected input, untouched.
//
// Configuration: "numberOfInputs" (default 2; outside 1..64 the constructor throws
// std::out_of_range). Property "selectedBus": an index below N; a larger one is refused with
// "SelectedBus cannot be bigger than or equal than number of input buses." and the selection
// stays.
//
// Threads: the control thread writes the selection, the audio thread reads it once per block.
class TESSARON_API BusSelectNode : public AudioProcessorNode {
public:
    explicit BusSelectNode(const TSAnyMap& configuration = TSAnyMap());
    ~BusSelectNode() override;

    std::uint32_t getSelectedBus() const;
    // Stores any index; answers whether it is below N. A larger one silences every block and is
    // logged as a warning here, once.
    bool setSelectedBus(std::uint32_t index);
    std::uint32_t getNumberOfInputBuses() const;

    // The set input formats must agree; every input takes that format and the output input 0's.
    // With no input set, every input takes the output's.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // The selected input (silence when it is not connected). An index at or above N clears the
    // output and answers false. Runs on the audio thread: no allocation, no lock, no logging.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    // The description of "numberOfInputs", without "value".
    static TSAnyMap getNumberOfInputsConfiguration();
    static NodeTypeInfo getNodeTypeInfo();

private:
    std::uint32_t numberOfInputBuses = 0;
    std::atomic<std::uint32_t> selectedBus{0};
};

} // namespace tessaron
