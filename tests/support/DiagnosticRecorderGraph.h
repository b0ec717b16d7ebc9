#pragma once

#include "tessaron/graph/AudioGraph.h"
#include "tessaron/nodes/diagnostics/DiagnosticRecorderNode.h"

#include "support/PlanarBlock.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron::test {

// in -> recorder -> tap -> out, a started graph whose nodes a host added by reference. Blocks
// carry the 16-bit signal of Pcm16Signal.h, each continuing where the last ended.
class DiagnosticRecorderGraph {
public:
    DiagnosticRecorderGraph(int seconds, const std::string& tapName);

    // Runs one block; true when the graph ran it and the output equals the input. Allocates only
    // when the shape differs from the last block's.
    bool runBlock(unsigned int channels, unsigned int frames, unsigned int sampleRate);

    DiagnosticRecorderNode recorder;
    DiagnosticRecorderNode::TapNode& tap;
    // Frame number of the next block's first frame.
    std::uint64_t nextFrame = 0;
    // The last block in and out.
    std::unique_ptr<PlanarBlock> input;
    std::unique_ptr<PlanarBlock> output;
    AudioGraph graph;  // declared last, destroyed first: it borrows the nodes
};

} // namespace tessaron::test
