/*
 * Builds bus lists whose connected buses own sample blocks, writes position signals into blocks,
 * and checks a node's setBusFormats against expected results. BusBlocks keeps each block behind a
 * unique_ptr, so the buffer pointers stored in the bus list stay valid while the vector grows.
 */
#include "support/NodeHarness.h"

#include "tessaron/audio/AudioBusFormatVector.h"
#include "tessaron/nodes/transport/PositionSignal.h"

#include <gtest/gtest.h>

namespace tessaron::test {

BusBlocks::BusBlocks(const std::vector<unsigned int>& channelCounts, unsigned int frames)
    : buses(static_cast<unsigned int>(channelCounts.size())) {
    unsigned int index = 0;
    for (const unsigned int channels : channelCounts) {
        if (channels == 0) {
            // An empty pointer holds the place of an unconnected bus, so block indices and bus
            // indices stay equal.
            blocks.emplace_back();
        } else {
            // The fourth argument is 1000 * (index + 1), so bus 2 gets 3000, the per-bus offset of
            // the sample pattern.
            blocks.push_back(std::make_unique<PlanarBlock>(channels, frames, 48000, 1000.0f * static_cast<float>(index + 1)));
            // The pointer targets the heap block, which does not move when blocks reallocates.
            buses.buses[index].buffer = &blocks.back()->buffer;
        }
        ++index;
    }
}

// at() throws std::out_of_range for an index past the list.
PlanarBlock& BusBlocks::operator[](unsigned int index) { return *blocks.at(index); }

void BusBlocks::fillConstant(float value) {
    for (const auto& block : blocks) {
        if (block) {
            block->fillConstant(value);
        }
    }
}

void writePositionSignal(PlanarBlock& block, std::int64_t firstPosition) {
    std::vector<float> ignored;
    // A one-channel block sends the residuals to a throwaway vector, so only the float positions
    // are kept.
    std::vector<float>& residuals = block.samples.size() > 1 ? block.samples[1] : ignored;
    // The residuals are sized to channel 0's frame count, which sets how many frames are written
    // below.
    residuals.resize(block.samples[0].size());
    nodes::writePositions(block.samples[0].data(), residuals.data(), static_cast<unsigned int>(residuals.size()),
                          firstPosition, 1);
}

void expectNegotiation(const NegotiationCase& negotiation) {
    SCOPED_TRACE(negotiation.name);
    const std::unique_ptr<AudioProcessorNode> node = negotiation.makeNode();
    AudioBusFormatVector inputs(negotiation.inputs);
    AudioBusFormatVector outputs(negotiation.outputs);
    // On a mismatch, ASSERT returns from this helper and the negotiated formats are not compared;
    // the printed formats are the ones after the call.
    ASSERT_EQ(node->setBusFormats(inputs, outputs), negotiation.accepted)
        << "in " << inputs.toString() << " out " << outputs.toString();
    if (negotiation.accepted) {
        // Both lists are compared through toString, so a mismatch prints them readably.
        EXPECT_EQ(inputs.toString(), AudioBusFormatVector(negotiation.negotiatedInputs).toString());
        EXPECT_EQ(outputs.toString(), AudioBusFormatVector(negotiation.negotiatedOutputs).toString());
    }
}

} // namespace tessaron::test
