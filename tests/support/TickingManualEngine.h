#pragma once

#include "tessaron/core/TSAnyMap.h"

#include <string>
#include <vector>

namespace tessaron::test {

// A Manual engine `engineID` created through the facade whose graph "timed" holds a Timer
// "timer" of 1 ms fed by the input node: it ticks in every block of 256 frames at 48000 Hz, on
// the thread that calls processBlock. Destroyed through the facade when this goes, unless gone.
class TickingManualEngine {
public:
    explicit TickingManualEngine(std::string engineID);
    ~TickingManualEngine();

    TickingManualEngine(const TickingManualEngine&) = delete;
    TickingManualEngine& operator=(const TickingManualEngine&) = delete;

    const std::string& getID() const { return engineID; }
    // The Timer's URI, whose "tick" a listener can be added to.
    std::string timerURI() const { return "tessaron." + engineID + ".timed.timer"; }

    // One block through Tessaron::callAction(engineID, "process"); false once the engine is gone.
    // Any one thread at a time.
    bool processBlock();

private:
    std::string engineID;
    std::vector<float> samples;
    TSAnyMap params;
};

} // namespace tessaron::test
