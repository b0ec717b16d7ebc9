#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/engine/RealTimeGraphRenderer.h"
#include "tessaron/graph/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// The catalogue holds only the types built so far: no node types, two engine types.
TEST(TessaronBuiltInFactories, BothAreNamedTessaronAndTheNodeFactoryBuildsNothingYet) {
    TessaronNodeFactory nodes;
    EXPECT_EQ(nodes.getName(), "Tessaron");
    EXPECT_TRUE(nodes.getNodeTypes().empty());
    EXPECT_EQ(nodes.createNode("Gain", {}), nullptr);

    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getName(), "Tessaron");
}

TEST(TessaronBuiltInFactories, TheEngineFactoryBuildsItsTypesByTheirExactNamesOnly) {
    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getEngineTypes(), (std::vector<std::string>{"Realtime", "Manual"}));

    const std::unique_ptr<TessaronObject> manual(engines.createEngine("engine1", "Manual", {{"title", TSAny("Desk")}}));
    ASSERT_NE(dynamic_cast<ManualGraphRenderer*>(manual.get()), nullptr);
    EXPECT_EQ(manual->getObjectID(), "engine1");
    // The configuration reaches the engine's constructor unchanged.
    EXPECT_EQ(TSAny::convert<std::string>(manual->getValue("title").value()), "Desk");

    // The long alias builds the same engine.
    for (const char* type : {"Realtime", "RealTimeGraphRenderer"}) {
        const std::unique_ptr<TessaronObject> realtime(engines.createEngine("engine2", type, {{"title", TSAny("Live")}}));
        ASSERT_NE(dynamic_cast<RealTimeGraphRenderer*>(realtime.get()), nullptr) << type;
        EXPECT_EQ(TSAny::convert<std::string>(realtime->getValue("title").value()), "Live");
    }

    for (const char* type : {"manual", "MANUAL", "ManualGraphRenderer", "Tessaron.Manual", "Offline", "realtime",
                             "REALTIME", "Tessaron.Realtime", "WebSocket", ""}) {
        EXPECT_EQ(engines.createEngine("engine1", type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
