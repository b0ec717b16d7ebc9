#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioSinkNode.h"

#include <atomic>

namespace tessaron {

// The node through which a graph's result leaves into the caller's output
// ("Tessaron.GraphOutput", object ID "outputNode"): one input bus per graph output. Each block
// it copies its input bus i into the caller's output bus i. Only the graph creates it.
//
// Threads: the buses pointer is set and read on the processing thread only; "isMuted" is an
// atomic written by any thread and read once per block.
class TESSARON_API AudioGraphOutputNode : public AudioSinkNode {
public:
    explicit AudioGraphOutputNode(unsigned int numberOfInputs);

    // The caller's output list of the block being processed; not owned.
    void setGraphOutAudioBuses(const AudioBusList* buses) { graphOutAudioBuses = buses; }

    // The same check as the input node's, on the caller's output formats. Changes no entry.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    // Runs on the audio thread: no allocation, no lock. A caller bus whose graph input is not
    // connected receives silence. Always true once the buses pointer is set.
    bool consume(AudioBusList& buses) override;

private:
    const AudioBusList* graphOutAudioBuses = nullptr;
    std::atomic<bool> isMuted{false};
};

} // namespace tessaron
