#pragma once

#include <string>

namespace tessaron::test {

// How the Gain nodes of a large graph are joined.
enum class GainGraphShape {
    Loose,  // no connections at all
    Chain,  // in -> g1 -> g2 -> ... -> out
    // The same chain with its nodes and its connections listed from the output end: every node
    // is added before the one that feeds it, every connection before the one upstream of it.
    ReversedChain,
    FanIn,  // in -> every gain -> Mixers of 64 inputs, level by level, down to one -> out
};

// A JSON-RPC "createEngine" command text for a Manual engine `engineID` whose graph holds `gains`
// "Tessaron.Gain" nodes in the given shape, mono, in blocks of at most 256 frames (so that its
// buffer pool stays small). Node IDs start with the engine's ID, so that graphs do not share them.
// Connections name no bus where the graph's choice of the lowest free bus serves.
std::string gainGraphCommand(const std::string& engineID, GainGraphShape shape, unsigned int gains);

} // namespace tessaron::test
