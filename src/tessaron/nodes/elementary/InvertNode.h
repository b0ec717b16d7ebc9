#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/dsp/Inverter.h"
#include "tessaron/graph/AudioProcessorNode.h"

namespace tessaron {

// Flips the sign of every sample. Not in the built-in catalogue: hosts create it in code. Its
// type text stays empty.
class TESSARON_API InvertNode : public AudioProcessorNode {
public:
    InvertNode();
    ~InvertNode() override;

    // Input i and output i share one format.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

private:
    Inverter inverter;
};

} // namespace tessaron
