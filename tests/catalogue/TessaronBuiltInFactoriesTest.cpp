#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/graph/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// The catalogue holds only the types built so far: no node types, one engine type.
TEST(TessaronBuiltInFactories, BothAreNamedTessaronAndTheNodeFactoryBuildsNothingYet) {
    TessaronNodeFactory nodes;
    EXPECT_EQ(nodes.getName(), "Tessaron");
    EXPECT_TRUE(nodes.getNodeTypes().empty());
    EXPECT_EQ(nodes.createNode("Gain", {}), nullptr);

    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getName(), "Tessaron");
}

TEST(TessaronBuiltInFactories, TheEngineFactoryBuildsManualByItsExactNameOnly) {
    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getEngineTypes(), std::vector<std::string>{"Manual"});

    const std::unique_ptr<TessaronObject> manual(engines.createEngine("engine1", "Manual", {{"title", TSAny("Desk")}}));
    ASSERT_NE(dynamic_cast<ManualGraphRenderer*>(manual.get()), nullptr);
    EXPECT_EQ(manual->getObjectID(), "engine1");
    // The configuration reaches the engine's constructor unchanged.
    EXPECT_EQ(TSAny::convert<std::string>(manual->getValue("title").value()), "Desk");

    for (const char* type : {"manual", "MANUAL", "ManualGraphRenderer", "Tessaron.Manual", "Offline", "Realtime",
                             "RealTimeGraphRenderer", "WebSocket", ""}) {
        EXPECT_EQ(engines.createEngine("engine1", type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
