/*
 * Builds a graph of input, recorder, tap and output, and pushes blocks through it to check that
 * they come out unchanged.
 */
#include "support/DiagnosticRecorderGraph.h"

#include "tessaron/graph/AudioGraphInputNode.h"
#include "tessaron/graph/AudioGraphOutputNode.h"

#include "support/Pcm16Signal.h"

#include <stdexcept>

namespace tessaron::test {

DiagnosticRecorderGraph::DiagnosticRecorderGraph(int seconds, const std::string& tapName)
    : recorder(seconds), tap(*recorder.createTap(tapName)) {
    // The && chain stops at the first step that fails, and any failure throws, so a constructed
    // object always holds a started graph.
    const bool built = graph.addNode(recorder, false).isSuccess() && graph.addNode(tap, false).isSuccess() &&
                       graph.connect(graph.getInputNode(), std::nullopt, recorder, std::nullopt).isSuccess() &&
                       graph.connect(recorder, std::nullopt, tap, std::nullopt).isSuccess() &&
                       graph.connect(tap, std::nullopt, graph.getOutputNode(), std::nullopt).isSuccess() &&
                       graph.start().isSuccess();
    if (!built) {
        throw std::runtime_error("Could not build the recorder graph.");
    }
}

bool DiagnosticRecorderGraph::runBlock(unsigned int channels, unsigned int frames, unsigned int sampleRate) {
    const AudioBuffer<float>* last = input ? &input->buffer : nullptr;
    if (last == nullptr || last->getNumberOfChannels() != channels || last->getNumberOfFrames() != frames ||
        last->getSampleRate() != sampleRate) {
        // Both blocks are replaced together when the channels, frames or rate differ from the last
        // call; the same shape reuses them.
        input = std::make_unique<PlanarBlock>(channels, frames, sampleRate);
        output = std::make_unique<PlanarBlock>(channels, frames, sampleRate);
    }
    fillPcm16Signal(input->buffer, nextFrame);
    // For example, two blocks of 256 frames start at frames 0 and 256.
    nextFrame += frames;
    // The output is filled before the run, so the comparison checks samples the graph wrote rather
    // than ones left from the last block.
    output->fillConstant(9.0f);
    return graph.processBuffer(&input->buffer, &output->buffer) && output->samples == input->samples;
}

} // namespace tessaron::test
