#pragma once

#include <string>

namespace tessaron::test {

// How the Timers' "tick" events reach the Counters of a large graph.
enum class TimerCounterShape {
    FanOut, // one Timer, its "tick" joined to every Counter's "increment"
    Pairs,  // one Timer per Counter, each joined to its own
};

// A JSON-RPC "createEngine" command text for a Manual engine `engineID` whose graph holds
// `counters` "Tessaron.Counter" nodes fed by data connections from "Tessaron.Timer" nodes in the
// given shape. Node IDs start with the engine's ID, so that graphs do not share them.
std::string timerCounterCommand(const std::string& engineID, TimerCounterShape shape, unsigned int counters);

} // namespace tessaron::test
