#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/graph/AudioSourceNode.h"

#include <atomic>

namespace tessaron {

// The node through which the caller's input enters a graph ("Tessaron.GraphInput", object ID
// "inputNode"): one output bus per graph input. Each block it copies the caller's input bus i
// into its output bus i. Only the graph creates it.
//
// Threads: the buses pointer is set and read on the processing thread only; "isMuted" is an
// atomic written by any thread and read once per block.
class TESSARON_API AudioGraphInputNode : public AudioSourceNode {
public:
    explicit AudioGraphInputNode(unsigned int numberOfOutputs);

    // The caller's input list of the block being processed; not owned.
    void setGraphInAudioBuses(const AudioBusList* buses) { graphInAudioBuses = buses; }

    // Checks the caller's formats, which the graph has put in the list: one common non-zero
    // sample rate and frame count. Changes no entry.
    bool setBusFormats(AudioBusFormatList& busFormats) override;
    // Runs on the audio thread: no allocation, no lock. Always true once the buses pointer is set.
    bool produce(AudioBusList& buses) override;

private:
    const AudioBusList* graphInAudioBuses = nullptr;
    std::atomic<bool> isMuted{false};
};

} // namespace tessaron
