#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/core/TessaronObject.h"
#include "tessaron/engine/ManualGraphRenderer.h"
#include "tessaron/graph/Node.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"
#include "tessaron/nodes/resampling/ResamplerNode.h"
#include "tessaron/nodes/structure/PipeSinkNode.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"

#include "support/InitializedSdkEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const sdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The catalogue holds only the types built so far: no node types, one engine type.
TEST(TessaronBuiltInFactories, BothAreNamedTessaronAndTheNodeFactoryBuildsNothingYet) {
    TessaronNodeFactory nodes;
    EXPECT_EQ(nodes.getName(), "Tessaron");
    EXPECT_EQ(nodes.createNode("Gain", {}), nullptr);

    TessaronAudioEngineFactory engines;
    EXPECT_EQ(engines.getName(), "Tessaron");
}

TEST(TessaronBuiltInFactories, StructureAndResamplingTypesAreListedAndBuiltFromTheirMaps) {
    struct Row {
        const char* type;
        const char* displayName;
        std::vector<std::string> categories;
        std::function<bool(Node*)> isOfClass;
    };
    const std::vector<std::string> processingUtility{"Audio Processing", "Utility"};
    const Row rows[] = {
        {"ResampledSource", "Resampled Source", processingUtility,
         [](Node* node) { return dynamic_cast<ResampledSourceNode*>(node) != nullptr; }},
        {"ResampledSink", "Resampled Sink", processingUtility,
         [](Node* node) { return dynamic_cast<ResampledSinkNode*>(node) != nullptr; }},
        {"Resampler", "Resampler", processingUtility,
         [](Node* node) { return dynamic_cast<ResamplerNode*>(node) != nullptr; }},
        {"SubgraphSource", "Subgraph Source", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphSourceNode*>(node) != nullptr; }},
        {"SubgraphSink", "Subgraph Sink", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphSinkNode*>(node) != nullptr; }},
        {"SubgraphProcessor", "Subgraph Processor", processingUtility,
         [](Node* node) { return dynamic_cast<SubgraphProcessorNode*>(node) != nullptr; }},
        {"PipeSink", "Pipe Sink", {"Utility"}, [](Node* node) { return dynamic_cast<PipeSinkNode*>(node) != nullptr; }},
        {"PipeSource", "Pipe Source", {"Utility"},
         [](Node* node) { return dynamic_cast<PipeSourceNode*>(node) != nullptr; }},
    };
    TessaronNodeFactory nodes;
    const std::vector<NodeTypeInfo> records = nodes.getNodeTypes();
    for (const Row& row : rows) {
        const auto record = std::find_if(records.begin(), records.end(),
                                         [&row](const NodeTypeInfo& info) { return info.type == row.type; });
        ASSERT_NE(record, records.end()) << row.type;
        EXPECT_EQ(record->getFQTypeName(), std::string("Tessaron.") + row.type);
        EXPECT_EQ(record->displayName, row.displayName);
        EXPECT_EQ(record->categories, row.categories) << row.type;
        EXPECT_FALSE(record->description.empty()) << row.type;
        EXPECT_TRUE(record->configuration.empty()) << row.type;
        const std::unique_ptr<Node> node(nodes.createNode(row.type, {}));
        EXPECT_TRUE(row.isOfClass(node.get())) << row.type;
    }
    // Configured creators hand the map to the constructor.
    const std::unique_ptr<Node> resampler(nodes.createNode("Resampler", {{"outputSampleRate", TSAny(16000)}}));
    EXPECT_EQ(dynamic_cast<ResamplerNode&>(*resampler).getOutputSampleRate(), 16000u);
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
