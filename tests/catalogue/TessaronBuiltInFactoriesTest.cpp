#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/graph/Node.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaron {
namespace {

// The catalogue holds only the types built so far: none yet.
TEST(TessaronBuiltInFactories, BothAreNamedTessaronAndBuildNothingYet) {
    TessaronNodeFactory nodes;
    EXPECT_EQ(nodes.getName(), "Tessaron");
    EXPECT_TRUE(nodes.getNodeTypes().empty());
    EXPECT_EQ(nodes.createNode("Gain", {}), nullptr);

    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getName(), "Tessaron");
    EXPECT_TRUE(engines.getEngineTypes().empty());
    for (const char* type : {"Offline", "Realtime", "RealTimeGraphRenderer", "Manual", "WebSocket", "realtime"}) {
        EXPECT_EQ(engines.createEngine("engine1", type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
