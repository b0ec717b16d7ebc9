/*
 * Checks what one SDK initialisation does with several scripted extensions, once per process. The
 * global environment registers the extensions and initialises the SDK with a config that names
 * them plus one unregistered name. It stores the result and the captured Info-level log in a
 * shared Outcome. The tests then read that Outcome and the live singletons: log order and levels,
 * which node factories remain, the refusal of a second initialise, the created directories and the
 * extensions' places in the object store. gtest runs the environment's SetUp before any test,
 * which these tests depend on.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Extension.h"
#include "tessaron/sdk/ExtensionManager.h"

#include "support/CapturingLogDestination.h"
#include "support/ProbeNodes.h"
#include "support/ScriptedExtension.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::ProbeNode;
using test::ProbeNodeFactory;
using test::ScriptedExtension;

// What one initialisation did, recorded once per process by the environment below.
struct Outcome {
    std::shared_ptr<ScriptedExtension> alpha;
    std::shared_ptr<ScriptedExtension> beta;
    std::shared_ptr<ScriptedExtension> gamma;
    std::shared_ptr<ScriptedExtension> shadow;
    // Held here so the temporary directory outlives every test; later tests create paths inside
    // it.
    std::unique_ptr<test::TemporaryDirectory> directory;
    std::string temporaryDirectory;
    bool succeeded = false;
    // Each entry is a level and a message, kept in logging order.
    std::vector<std::pair<LogLevel, std::string>> log;
};

// A function-local static, so the same Outcome is written by the environment and read by every
// test.
Outcome& outcome() {
    static Outcome recorded;
    return recorded;
}

// Registers four extensions and initialises the SDK naming them and one unknown name:
//   alpha  (factory "AlphaNodes" {Widget}) succeeds
//   beta   (factory "BetaNodes" {Gadget})  fails
//   gamma  (no factory)                     succeeds
//   shadow (factory "Tessaron" {Probe})     succeeds, so the built-in node factory comes too late
//   zeta   never registered
class InitializationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Outcome& o = outcome();
        o.alpha = std::make_shared<ScriptedExtension>(
            "alpha", std::make_shared<ProbeNodeFactory>("AlphaNodes", std::vector<std::string>{"Widget"}));
        o.beta = std::make_shared<ScriptedExtension>(
            "beta", std::make_shared<ProbeNodeFactory>("BetaNodes", std::vector<std::string>{"Gadget"}), "beta refused");
        o.gamma = std::make_shared<ScriptedExtension>("gamma", nullptr);
        o.shadow = std::make_shared<ScriptedExtension>(
            "shadow", std::make_shared<ProbeNodeFactory>("Tessaron", std::vector<std::string>{"Probe"}));
        // Registration must come before initialize, which looks extensions up by name.
        for (const auto& extension : {o.alpha, o.beta, o.gamma, o.shadow}) {
            ExtensionManager::getInstance().registerExtension(extension);
        }

        o.directory = std::make_unique<test::TemporaryDirectory>();
        o.temporaryDirectory = o.directory->file("sdk");
        // Only alpha gets a non-empty configuration, so a test can check that this map reached
        // alpha's initialisation.
        const TSAnyMap extensions{{"alpha", TSAny(TSAnyMap{{"level", TSAny(3)}})},
                                  {"beta", TSAny(TSAnyMap())},
                                  {"gamma", TSAny(TSAnyMap())},
                                  {"shadow", TSAny(TSAnyMap())},
                                  {"zeta", TSAny(TSAnyMap())}};
        // The capture lives only for the initialize call, so logging from the tests themselves is
        // not recorded.
        test::CapturingLogDestination capture(LogLevel::Info);
        o.succeeded = TessaronSDK::getInstance()
                          .initialize({{"tempDirPath", TSAny(o.temporaryDirectory)}, {"extensions", TSAny(extensions)}})
                          .isSuccess();
        o.log = capture.entries();
    }
};

// Registered during static initialisation, before the tests run; gtest takes ownership of the
// environment, and the pointer is kept only to make the call.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new InitializationEnvironment);

std::vector<std::string> messagesOf(const std::vector<std::pair<LogLevel, std::string>>& log) {
    std::vector<std::string> messages;
    for (const auto& entry : log) {
        messages.push_back(entry.second);
    }
    return messages;
}

TEST(TessaronSDKInitialization, ExtensionsInitialiseInNameOrderAndFailuresAreLoggedAndSkipped) {
    ASSERT_TRUE(outcome().succeeded);
    EXPECT_TRUE(TessaronSDK::isInitialized());
    // The messages follow the keys alphabetically (alpha, beta, gamma, shadow, zeta). The built-in
    // factory comes last, so its Tessaron prefix is refused because shadow already took it.
    EXPECT_EQ(messagesOf(outcome().log),
              (std::vector<std::string>{
                  "[TessaronSDK] Initialized extension 'alpha'.",
                  "[TessaronSDK] Failed to initialize extension 'beta': beta refused",
                  "[TessaronSDK] Initialized extension 'gamma'.",
                  "[TessaronSDK] Initialized extension 'shadow'.",
                  "[TessaronSDK] Failed to initialize extension 'zeta': Extension zeta not found.",
                  "[TessaronObjectFactory] Node factory with Tessaron prefix has been already added.",
                  "[TessaronSDK] Initialized Tessaron SDK",
              }));
    const auto& log = outcome().log;
    const auto failure = std::find_if(log.begin(), log.end(), [](const auto& entry) {
        // rfind at position 0 is a prefix test, so it matches only messages that start with this
        // text.
        return entry.second.rfind("[TessaronSDK] Failed to initialize extension 'zeta'", 0) == 0;
    });
    ASSERT_NE(failure, log.end());
    EXPECT_EQ(failure->first, LogLevel::Error);
    // Exactly one recorded configuration means alpha was initialised once, with its own map.
    ASSERT_EQ(outcome().alpha->configurations.size(), 1u);
    EXPECT_EQ(outcome().alpha->configurations[0].get<int>("level"), 3);
}

TEST(TessaronSDKInitialization, ExtensionNodeFactoriesStandBeforeTheBuiltInOne) {
    std::vector<std::string> namespaces;
    for (const NodeTypeInfo& info : TessaronObjectFactory::getNodeTypes()) {
        namespaces.push_back(info.nameSpace);
    }
    // beta failed, gamma has no factory, and the built-in "Tessaron" arrived after shadow's.
    EXPECT_EQ(namespaces, (std::vector<std::string>{"AlphaNodes", "Tessaron"}));

    // Tessaron.Probe resolves through shadow's factory, which holds the Tessaron prefix, so the
    // node is a ProbeNode.
    const Result<TessaronObject*> probe = TessaronObjectFactory::createNode({{"type", TSAny("Tessaron.Probe")}}, nullptr);
    ASSERT_TRUE(probe.isSuccess()) << probe.error().message;
    std::unique_ptr<TessaronObject> node(probe.value());
    EXPECT_NE(dynamic_cast<ProbeNode*>(node.get()), nullptr);
    // Gadget came only from beta's factory, which is absent because beta failed.
    EXPECT_TRUE(TessaronObjectFactory::createNode({{"type", TSAny("Gadget")}}, nullptr).isError());
}

TEST(TessaronSDKInitialization, ASecondInitialiseIsRefusedAndChangesNothing) {
    const std::size_t nodeTypes = TessaronObjectFactory::getNodeTypes().size();
    // A different directory and extension list, so any partial effect would show up in the checks
    // below.
    const Result<void> again = TessaronSDK::getInstance().initialize(
        {{"tempDirPath", TSAny(outcome().directory->file("other"))}, {"extensions", TSAny(TSAnyMap{{"alpha", TSAny(TSAnyMap())}})}});
    ASSERT_TRUE(again.isError());
    EXPECT_EQ(again.error().message, "TessaronSDK has already been initialized.");
    EXPECT_EQ(outcome().alpha->configurations.size(), 1u);
    EXPECT_EQ(TessaronObjectFactory::getNodeTypes().size(), nodeTypes);
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), outcome().temporaryDirectory);
    // The refused call must not even create the new directory.
    EXPECT_FALSE(FileSystem::exists(outcome().directory->file("other")));
}

TEST(TessaronSDKInitialization, TheTemporaryDirectoryAndTheAssetDirectoriesBelowItAreCreated) {
    const std::string temporary = outcome().temporaryDirectory;
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), temporary);
    // With only tempDirPath given, the three asset directories are created below it.
    for (const char* name : {"system", "user", "output"}) {
        EXPECT_TRUE(FileSystem::isDirectory(temporary + "/" + name)) << name;
    }
    const Result<TSAny> resolved =
        TessaronSDK::getInstance().callAction("resolveFilePath", {{"path", TSAny("@system/click.wav")}});
    EXPECT_EQ(TSAny::convert<std::string>(resolved.value()), temporary + "/system/click.wav");
}

TEST(TessaronSDKInitialization, RegisteredExtensionsAreObjectsBelowTheRoot) {
    auto& store = TessaronObjectStore::getInstance();
    for (const char* name : {"alpha", "beta", "gamma", "shadow"}) {
        // Each extension is stored under its name as object ID and under tessaron.<name> as URI,
        // with the SDK root as parent.
        const auto byID = store.findObjectByID(name);
        ASSERT_TRUE(byID.has_value()) << name;
        EXPECT_EQ(store.findObjectByURI(std::string("tessaron.") + name), byID) << name;
        EXPECT_EQ((*byID)->getParentObject(), &TessaronSDK::getInstance());
        EXPECT_EQ(TSAny::convert<std::string>((*byID)->getValue("objectType").value()), "extension");
    }
}

} // namespace
} // namespace tessaron
