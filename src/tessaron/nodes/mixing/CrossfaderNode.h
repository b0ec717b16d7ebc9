#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include <atomic>

namespace tessaron {

// Two inputs blended into one output: (1 - position) x input 0 + position x input 1, in double
// precision. Position 0 gives input 0 alone, 1 input 1 alone, 0.5 the average. The switch is
// hard, at the next block. Not in the built-in catalogue: hosts create it in code.
//
// Threads: the control thread writes the position, the audio thread reads it once per block.
class TESSARON_API CrossfaderNode : public AudioProcessorNode {
public:
    CrossfaderNode();
    ~CrossfaderNode() override;

    double getPosition() const;
    // Limited to 0 .. 1.
    void setPosition(double position);

    // Both inputs and the output share one format; at least one must be set.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // The block is the output's size; an input that is not connected reads as silence. Runs on
    // the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

private:
    std::atomic<double> position{0.5};
};

} // namespace tessaron
