#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/Tessaron.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/TestGraphs.h"
#include "support/TestNodes.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const engineConfigurationTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Every engine type that takes a graph from its configuration refuses to be created with one that
// cannot start, instead of existing without a graph.
TEST(EngineConfiguration, NoEngineIsCreatedWithAGraphThatCannotStart) {
    test::installTestNodeFactory();
    for (const char* type : {"Offline", "Realtime", "Manual"}) {
        SCOPED_TRACE(type);
        const std::size_t stored = TessaronObjectStore::getInstance().getAllObjects().size();
        const Result<std::string> created = Tessaron::createEngine(
            {{"type", TSAny(type)}, {"configuration", TSAny(TSAnyMap{{"graph", TSAny(test::graphThatCannotStart())}})}});
        ASSERT_TRUE(created.isError());
        EXPECT_EQ(created.error().message,
                  std::string("Could not create engine: ") + test::graphThatCannotStartFailure);
        EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), stored);
    }
}

} // namespace
} // namespace tessaron
