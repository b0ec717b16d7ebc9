/*
 * Creates a Manual engine through the Tessaron facade in the constructor and destroys it by ID in
 * the destructor. processBlock sends the same prepared "process" parameters on each call.
 */
#include "support/TickingManualEngine.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>

#include <utility>

namespace tessaron::test {

TickingManualEngine::TickingManualEngine(std::string engineID) : engineID(std::move(engineID)), samples(256, 0.25f) {
    // inputBuffer holds samples.data(). samples is filled in the initializer list and never
    // resized, so that pointer stays valid for every processBlock.
    params = TSAnyMap{{"numChannels", TSAny(1u)},
                      {"numFrames", TSAny(256u)},
                      {"sampleRate", TSAny(48000u)},
                      {"inputBuffer", TSAny(samples.data())}};
    const TSAnyMap timedGraph(R"({"objectID": "timed",
        "nodes": [{"id": "timer", "type": "Tessaron.Timer", "config": {"interval": 1}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "timer"}]})");
    // A failed creation only records a non-fatal gtest failure naming the engine, and construction
    // goes on regardless.
    EXPECT_TRUE(Tessaron::createEngine({{"type", TSAny("Manual")},
                                        {"objectID", TSAny(this->engineID)},
                                        {"configuration", TSAny(TSAnyMap{{"graph", TSAny(timedGraph)}})}})
                    .isSuccess())
        << this->engineID;
}

// Destroys by ID only, with no check of the result, so an engine already destroyed elsewhere is
// tolerated here.
TickingManualEngine::~TickingManualEngine() { Tessaron::destroyEngine(engineID); }

bool TickingManualEngine::processBlock() { return Tessaron::callAction(engineID, "process", params).isSuccess(); }

} // namespace tessaron::test
