#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/graph/Node.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"

#include "support/InitializedSdkEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(TessaronBuiltInFactories, BothAreNamedTessaron) {
    EXPECT_EQ(TessaronNodeFactory().getName(), "Tessaron");
    EXPECT_EQ(TessaronAudioEngineFactory().getName(), "Tessaron");
}

const NodeTypeInfo* findType(const std::vector<NodeTypeInfo>& types, const std::string& type) {
    const auto found = std::find_if(types.begin(), types.end(), [&](const NodeTypeInfo& info) { return info.type == type; });
    return found == types.end() ? nullptr : &*found;
}

// The level and generator rows of the catalogue: their records, and a configured creator passing
// the map to the node while a plain one ignores it.
TEST(TessaronBuiltInFactories, TheGainAndGeneratorRowsCarryTheirRecordsAndCreators) {
    struct Row {
        std::string type;
        std::string displayName;
        std::string description;
        std::vector<std::string> categories;
        NodeTypeInfo record;
    };
    const std::vector<Row> rows = {
        {"WhiteNoiseGenerator", "White Noise Generator", "Generates white noise.", {"Generation"},
         WhiteNoiseGeneratorNode::getNodeTypeInfo()},
        {"SineGenerator", "Sine Generator", "Generates a sine wave with the given frequency and amplitude.",
         {"Generation"}, SineGeneratorNode::getNodeTypeInfo()},
        {"Gain", "Gain", "Changes the gain of the audio that flows through this node.",
         {"Audio Processing", "Utility"}, GainNode::getNodeTypeInfo()},
    };
    TessaronNodeFactory nodes;
    const std::vector<NodeTypeInfo> types = nodes.getNodeTypes();
    for (const Row& row : rows) {
        const NodeTypeInfo* listed = findType(types, row.type);
        ASSERT_NE(listed, nullptr) << row.type;
        for (const NodeTypeInfo* info : {listed, &row.record}) {
            EXPECT_EQ(info->nameSpace, "Tessaron") << row.type;
            EXPECT_EQ(info->type, row.type);
            EXPECT_EQ(info->displayName, row.displayName) << row.type;
            EXPECT_EQ(info->description, row.description) << row.type;
            EXPECT_EQ(info->categories, row.categories) << row.type;
            EXPECT_TRUE(info->configuration.empty()) << row.type;
        }
    }

    const TSAnyMap config{{"frequency", TSAny(1000)}, {"amplitude", TSAny(0.5f)}, {"gain", TSAny(0.1f)}};
    const std::unique_ptr<Node> sine(nodes.createNode("SineGenerator", config));
    ASSERT_NE(dynamic_cast<SineGeneratorNode*>(sine.get()), nullptr);
    EXPECT_EQ(TSAny::convert<float>(sine->getValue("frequency").value()), 1000.0f);
    const std::unique_ptr<Node> gain(nodes.createNode("Gain", config));
    ASSERT_NE(dynamic_cast<GainNode*>(gain.get()), nullptr);
    EXPECT_EQ(TSAny::convert<float>(gain->getValue("gain").value()), 1.0f);  // no configuration keys
    const std::unique_ptr<Node> noise(nodes.createNode("WhiteNoiseGenerator", config));
    EXPECT_NE(dynamic_cast<WhiteNoiseGeneratorNode*>(noise.get()), nullptr);
    EXPECT_EQ(nodes.createNode("gain", {}), nullptr);
    EXPECT_EQ(nodes.createNode("Generator", {}), nullptr);  // built in code only, like the synth
    EXPECT_EQ(nodes.createNode("Synth", {}), nullptr);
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
