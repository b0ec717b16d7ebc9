// The engine factory's types by name. Its Realtime engines look for the system's devices when
// made, as clients of the JACK server that the test script starts: they take turns with the other
// tests that reach it.
#include "tessaron/catalogue/TessaronAudioEngineFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/engine/OfflineGraphRenderer.h"
#include "tessaron/engine/RealTimeGraphRenderer.h"
#include "tessaron/engine/WebSocketAudioEngine.h"

#include "support/BuiltInCatalogue.h"
#include "support/InitializedSdkEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const tessaronBuiltInEngineFactoryTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(TessaronBuiltInFactories, TheEngineFactoryBuildsItsTypesByTheirExactNamesOnly) {
    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getEngineTypes(), test::builtInEngineTypes());

    const std::unique_ptr<TessaronObject> manual(engines.createEngine("engine1", "Manual", {{"title", TSAny("Desk")}}));
    ASSERT_NE(dynamic_cast<ManualGraphRenderer*>(manual.get()), nullptr);
    EXPECT_EQ(manual->getObjectID(), "engine1");
    // The configuration reaches the engine's constructor unchanged.
    EXPECT_EQ(TSAny::convert<std::string>(manual->getValue("title").value()), "Desk");

    // The long aliases build the same engines.
    for (const char* type : {"Offline", "OfflineGraphRenderer"}) {
        const std::unique_ptr<TessaronObject> offline(
            engines.createEngine("engine3", type, {{"maxNumberOfSecondsToRender", TSAny(2.5)}}));
        ASSERT_NE(dynamic_cast<OfflineGraphRenderer*>(offline.get()), nullptr) << type;
        EXPECT_EQ(TSAny::convert<double>(offline->getValue("maxNumberOfSecondsToRender").value()), 2.5);
    }
    for (const char* type : {"Realtime", "RealTimeGraphRenderer"}) {
        const std::unique_ptr<TessaronObject> realtime(engines.createEngine("engine2", type, {{"title", TSAny("Live")}}));
        ASSERT_NE(dynamic_cast<RealTimeGraphRenderer*>(realtime.get()), nullptr) << type;
        EXPECT_EQ(TSAny::convert<std::string>(realtime->getValue("title").value()), "Live");
    }

    const std::unique_ptr<TessaronObject> webSocket(
        engines.createEngine("engine3", "WebSocket", {{"title", TSAny("Wire")}, {"port", TSAny(0)}}));
    ASSERT_NE(dynamic_cast<WebSocketAudioEngine*>(webSocket.get()), nullptr);
    EXPECT_EQ(TSAny::convert<std::string>(webSocket->getValue("title").value()), "Wire");

    for (const char* type : {"manual", "MANUAL", "ManualGraphRenderer", "Tessaron.Manual", "offline", "realtime",
                             "REALTIME", "Tessaron.Realtime", "websocket", "WebSocketAudioEngine", ""}) {
        EXPECT_EQ(engines.createEngine("engine1", type, {}), nullptr) << type;
    }
}

} // namespace
} // namespace tessaron
