/*
 * Checks how the SDK behaves in a process that never initialises it. Node constructors throw and
 * log an error, and engine, lifecycle and asset calls on the root return the not-initialized
 * error. The object factory lists and creates nothing. Fetching the root singleton puts it in the
 * object store, and the tests check that failed calls leave only that object there. Some parameter
 * checks run before the initialization check, so those calls report their own message instead.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include "support/CapturingLogDestination.h"
#include "support/ProbeNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::errorOf;

// Nothing in this executable initialises the SDK.
constexpr char notInitialized[] = "TessaronSDK has not been initialized yet.";

// A minimal concrete node whose overrides always succeed, so only the base constructor's check
// decides whether it can be built.
class PassNode : public SingleBusAudioProcessorNode {
public:
    bool setBusFormat(AudioBusFormat&, AudioBusFormat&) override { return true; }
    bool process(AudioBus&, AudioBus&) override { return true; }
};

TEST(TessaronSDKBeforeInitialization, NodeConstructorsRefuseAndLeaveNoObject) {
    // Capture starts before the constructors run, so their Error entries are recorded.
    CapturingLogDestination capture(LogLevel::Warning);
    // Returns the runtime_error text, or "<constructed>" when the constructor returns normally, so
    // an unexpected success shows up as a mismatch instead of an escaped exception.
    const auto refusal = [](auto construct) {
        try {
            construct();
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("<constructed>");
    };
    EXPECT_EQ(refusal([] { PassNode node; }), "[Node] Tessaron SDK has not been initialized.");
    EXPECT_EQ(refusal([] { test::ProbeNode node; }), "[Node] Tessaron SDK has not been initialized.");

    EXPECT_EQ(capture.entries(), (std::vector<std::pair<LogLevel, std::string>>{
                                     {LogLevel::Error, "[Node] Tessaron SDK has not been initialized."},
                                     {LogLevel::Error, "[Node] Tessaron SDK has not been initialized."}}));
    // A constructor that threw must not leave its node registered: the store lists only the SDK
    // root.
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects(),
              std::vector<TessaronObject*>{&TessaronSDK::getInstance()});
    EXPECT_FALSE(TessaronSDK::isInitialized());
}

TEST(TessaronSDKBeforeInitialization, EngineOperationsAndDeinitializeAreRefused) {
    TessaronSDK& root = TessaronSDK::getInstance();
    // Yields the error message, or "<success>" so that a successful result never equals the
    // expected message.
    const auto createError = [](const Result<std::string>& result) {
        return result.isError() ? result.error().message : "<success>";
    };
    EXPECT_EQ(createError(root.createEngine({{"type", TSAny("Manual")}})), notInitialized);
    EXPECT_EQ(errorOf(root.destroyEngine("tessaron")), notInitialized);
    EXPECT_EQ(errorOf(root.deinitialize()), notInitialized);

    const TSAnyMap config{{"type", TSAny("Manual")}};
    EXPECT_EQ(errorOf(root.callAction("createEngine", config)), notInitialized);
    EXPECT_EQ(errorOf(root.callAction("destroyEngine", {{"engineID", TSAny("tessaron")}})), notInitialized);
    EXPECT_EQ(errorOf(root.callAction("deinitialize", {})), notInitialized);
    // With no parameters, the missing-'engineID' check runs before the initialization check; with
    // an engineID present, the same action reports notInitialized.
    EXPECT_EQ(errorOf(root.callAction("destroyEngine", {})), "Missing 'engineID' parameter in destroyEngine action.");
    EXPECT_FALSE(TSAny::convert<bool>(root.getValue("isInitialized").value()));
    // None of the refused calls added an object; the store still holds only the root.
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), 1u);
}

TEST(TessaronSDKBeforeInitialization, AssetActionsRefuseWithoutTheAssetManager) {
    TessaronSDK& root = TessaronSDK::getInstance();
    const TSAnyMap path{{"path", TSAny("@user/a.wav")}};
    // As with destroyEngine, the missing-'path' check comes before the initialization check.
    EXPECT_EQ(errorOf(root.callAction("resolveFilePath", {})), "Missing 'path' parameter.");
    EXPECT_EQ(errorOf(root.callAction("resolveFilePath", path)), notInitialized);
    const Result<std::string> confined = root.resolveAssetPath("@output/a.wav");
    ASSERT_TRUE(confined.isError());
    EXPECT_EQ(confined.error().message, notInitialized);
    // These four actions refuse even with empty parameters, so for them the initialization check
    // runs before any parameter check.
    for (const char* action : {"listAssetFiles", "downloadFile", "uploadFile", "deleteFile"}) {
        EXPECT_EQ(errorOf(root.callAction(action, path)), notInitialized) << action;
        EXPECT_EQ(errorOf(root.callAction(action, {})), notInitialized) << action;
    }
}

TEST(TessaronSDKBeforeInitialization, NoFactoryIsRegisteredSoNothingIsListedOrCreated) {
    TessaronSDK& root = TessaronSDK::getInstance();
    // Both listing actions succeed before initialization and return empty vectors, matching the
    // factory's empty registries.
    EXPECT_EQ(TSAny::convert<TSAnyVector>(root.callAction("getEngineTypes", {}).value()).size(), 0u);
    EXPECT_EQ(TSAny::convert<TSAnyVector>(root.callAction("getNodeTypes", {}).value()).size(), 0u);
    EXPECT_TRUE(TessaronObjectFactory::getNodeTypes().empty());
    EXPECT_TRUE(TessaronObjectFactory::getEngineTypes().empty());

    // An unregistered type fails through an error Result rather than an exception, and the message
    // quotes the requested type.
    const Result<TessaronObject*> node = TessaronObjectFactory::createNode({{"type", TSAny("Tessaron.Gain")}}, nullptr);
    ASSERT_TRUE(node.isError());
    EXPECT_EQ(node.error().message, "Could not create node with type \"Tessaron.Gain\".");
    const Result<TessaronObject*> engine = TessaronObjectFactory::createEngine({{"type", TSAny("Realtime")}});
    ASSERT_TRUE(engine.isError());
    EXPECT_EQ(engine.error().message, "Could not create engine with type \"Realtime\".");
}

} // namespace
} // namespace tessaron
