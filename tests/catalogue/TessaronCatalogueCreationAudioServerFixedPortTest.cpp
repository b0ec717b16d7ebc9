#include "support/BuiltInCatalogue.h"
#include "support/InitializedSdkEnvironment.h"

#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Tessaron.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Every built-in type is created from JSON by its full and its bare type ID, with only the
// built-in factories registered. Fixed ports: the WebSocket server node takes 12324 (each one is
// destroyed before the next is made) and the WebSocket engine one of 12346 and up. The Realtime
// engine looks for the system's devices when made, a client of the test script's JACK server.
namespace tessaron {
namespace {

[[maybe_unused]] const auto* const tessaronCatalogueCreationFixedPortTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

TEST(TessaronCatalogueCreationFixedPortTest, EveryNodeTypeIsCreatedByItsFullAndBareTypeID) {
    for (const NodeTypeInfo& record : test::builtInNodeRecords()) {
        for (const std::string& typeID : {"Tessaron." + record.type, record.type}) {
            SCOPED_TRACE(typeID);
            const TSAnyMap configuration = TSAnyMap::jsonToMap(R"({"type": ")" + typeID + R"("})");
            const Result<TessaronObject*> created = TessaronObjectFactory::createNode(configuration, nullptr);
            if (!created.isSuccess()) {
                ADD_FAILURE() << created.error().message;
                continue;
            }
            const std::unique_ptr<TessaronObject> node(created.value());
            ASSERT_NE(dynamic_cast<Node*>(node.get()), nullptr);
            EXPECT_EQ(TSAny::convert<std::string>(node->getValue("type").value()), "Tessaron." + record.type);
        }
    }
}

TEST(TessaronCatalogueCreationFixedPortTest, EveryEngineTypeIsCreatedByItsFullAndBareTypeID) {
    for (const std::string& type : test::builtInEngineTypes()) {
        for (const std::string& typeID : {"Tessaron." + type, type}) {
            SCOPED_TRACE(typeID);
            const Result<std::string> created =
                Tessaron::createEngine(TSAnyMap::jsonToMap(R"({"type": ")" + typeID + R"("})"));
            if (!created.isSuccess()) {
                ADD_FAILURE() << created.error().message;
                continue;
            }
            EXPECT_EQ(TSAny::convert<std::string>(Tessaron::getValue(created.value(), "type").value()),
                      "Tessaron." + type);
            EXPECT_TRUE(Tessaron::destroyEngine(created.value()).isSuccess());
        }
    }
}

} // namespace
} // namespace tessaron
