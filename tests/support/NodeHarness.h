#pragma once

#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusVector.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include "support/PlanarBlock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Helpers for calling a node's negotiation and block operations directly, without a graph.
namespace tessaron::test {

// One bus list with its samples. A bus of 0 channels has no buffer (not connected); the others
// own a PlanarBlock at 48000 Hz holding 1000 * (bus + 1) + 100 * c + f, so every bus, channel
// and frame differs.
class BusBlocks {
public:
    explicit BusBlocks(const std::vector<unsigned int>& channelCounts, unsigned int frames = 8);
    BusBlocks(const BusBlocks&) = delete;
    BusBlocks& operator=(const BusBlocks&) = delete;

    AudioBusVector& list() { return buses; }
    AudioBus& bus(unsigned int index) { return buses.buses[index]; }
    // The block of a connected bus.
    PlanarBlock& operator[](unsigned int index);
    // Every connected bus's samples; a marker shows what a node did not write.
    void fillConstant(float value);

private:
    std::vector<std::unique_ptr<PlanarBlock>> blocks;
    AudioBusVector buses;
};

// A position signal as a timeline carries it: firstPosition + f for frame f, channel 0 as a
// float and channel 1 (when there is one) what that float leaves out.
void writePositionSignal(PlanarBlock& block, std::int64_t firstPosition);

// One call of setBusFormats: the formats before, whether the node accepts them and, when it
// does, the formats after.
struct NegotiationCase {
    std::string name;
    std::function<std::unique_ptr<AudioProcessorNode>()> makeNode;
    std::vector<AudioBusFormat> inputs;
    std::vector<AudioBusFormat> outputs;
    bool accepted;
    std::vector<AudioBusFormat> negotiatedInputs;
    std::vector<AudioBusFormat> negotiatedOutputs;
};

void expectNegotiation(const NegotiationCase& negotiation);

// A factory for NegotiationCase::makeNode.
template <typename NodeClass, typename... Args>
std::function<std::unique_ptr<AudioProcessorNode>()> nodeMaker(Args... args) {
    return [=] { return std::unique_ptr<AudioProcessorNode>(new NodeClass(args...)); };
}

} // namespace tessaron::test
