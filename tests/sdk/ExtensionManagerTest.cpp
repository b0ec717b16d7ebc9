/*
 * Tests ExtensionManager, which registers extensions by name, makes each registered one a store
 * object parented to the SDK root, and initialises or deinitialises it by name. The scripted
 * extensions record the configurations and deinitialisations they receive. A probe node factory
 * shows whether initialisation added a factory to the global node-type list. Each test builds its
 * own manager, but the object store, the factory list and the shared instance belong to the whole
 * process, so the extension and factory names used here must differ between tests.
 */
#include "tessaron/sdk/ExtensionManager.h"

#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Extension.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/CapturingLogDestination.h"
#include "support/ProbeNodes.h"
#include "support/ScriptedExtension.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::errorOf;
using test::ScriptedExtension;

// Scans the global node-type list for an entry whose nameSpace equals the name, so it also sees
// factories that other tests in the process added.
bool hasNodeFactory(const std::string& name) {
    const auto types = TessaronObjectFactory::getNodeTypes();
    return std::any_of(types.begin(), types.end(), [&](const NodeTypeInfo& info) { return info.nameSpace == name; });
}

// Builds a probe factory offering the single node type Thing under the given namespace; a second
// factory with the same name is refused by TessaronObjectFactory, as the last test shows.
std::shared_ptr<NodeFactory> factoryNamed(const std::string& name) {
    return std::make_shared<test::ProbeNodeFactory>(name, std::vector<std::string>{"Thing"});
}

TEST(ExtensionManager, RegistrationMakesTheExtensionAnObjectBelowTheRoot) {
    ExtensionManager manager;
    auto extension = std::make_shared<ScriptedExtension>("reverbs", nullptr);
    // Created before registration, at Info level, so the registration message is among those
    // captured.
    CapturingLogDestination capture(LogLevel::Info);
    manager.registerExtension(extension);

    auto& store = TessaronObjectStore::getInstance();
    EXPECT_EQ(store.findObjectByID("reverbs"), extension.get());
    // The URI is the root's prefix followed by the ID: reverbs becomes tessaron.reverbs because
    // the extension's parent is the SDK root.
    EXPECT_EQ(store.findObjectByURI("tessaron.reverbs"), extension.get());
    EXPECT_EQ(extension->getParentObject(), &TessaronSDK::getInstance());
    EXPECT_EQ(TSAny::convert<std::string>(extension->getValue("objectType").value()), "extension");
    EXPECT_TRUE(capture.contains("[ExtensionManager] Registered reverbs extension."));
}

TEST(ExtensionManager, ASecondExtensionOfTheSameNameIsReleasedWithOneWarning) {
    ExtensionManager manager;
    auto first = std::make_shared<ScriptedExtension>("twin", nullptr);
    auto second = std::make_shared<ScriptedExtension>("twin", nullptr);
    manager.registerExtension(first);
    // Capturing starts after the first registration, so only the duplicate's warning is counted.
    CapturingLogDestination capture(LogLevel::Warning);
    manager.registerExtension(second);

    EXPECT_EQ(capture.messages(),
              std::vector<std::string>{"[ExtensionManager] Extension with twin name has been already registered."});
    // A use count of 1 means the manager kept no reference to the refused duplicate.
    EXPECT_EQ(second.use_count(), 1);
    EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByID("twin"), first.get());
    ASSERT_TRUE(manager.initializeExtension("twin", {}).isSuccess());
    // Initialising by name reaches only the first extension: it gets exactly one configuration and
    // the duplicate none.
    EXPECT_EQ(first->configurations.size(), 1u);
    EXPECT_EQ(second->configurations.size(), 0u);
}

TEST(ExtensionManager, UnknownNamesAreRefused) {
    ExtensionManager manager;
    EXPECT_EQ(errorOf(manager.initializeExtension("nowhere", {})), "Extension nowhere not found.");
    EXPECT_EQ(errorOf(manager.deinitializeExtension("nowhere")), "Extension nowhere not found.");
}

TEST(ExtensionManager, OnlyASuccessfulInitialiseAddsTheNodeFactory) {
    ExtensionManager manager;
    auto failing = std::make_shared<ScriptedExtension>("failing", factoryNamed("FailingNodes"), "no licence");
    auto empty = std::make_shared<ScriptedExtension>("empty", nullptr);
    auto working = std::make_shared<ScriptedExtension>("working", factoryNamed("WorkingNodes"));
    for (const auto& extension : {failing, empty, working}) {
        manager.registerExtension(extension);
    }
    // Counted after all three are registered, so the checks below measure only what initialisation
    // adds.
    const std::size_t typesBefore = TessaronObjectFactory::getNodeTypes().size();

    EXPECT_EQ(errorOf(manager.initializeExtension("failing", {})), "no licence");
    EXPECT_FALSE(hasNodeFactory("FailingNodes"));
    EXPECT_TRUE(manager.initializeExtension("empty", {}).isSuccess());
    EXPECT_EQ(TessaronObjectFactory::getNodeTypes().size(), typesBefore);

    EXPECT_TRUE(manager.initializeExtension("working", {}).isSuccess());
    EXPECT_TRUE(hasNodeFactory("WorkingNodes"));
    CapturingLogDestination capture(LogLevel::Warning);
    EXPECT_TRUE(manager.initializeExtension("working", {}).isSuccess());  // offered again, refused by name
    EXPECT_TRUE(capture.contains("Node factory with WorkingNodes prefix has been already added."));
    // Exactly one type more than before: the failing and empty extensions added none, and the
    // repeated factory was not added twice.
    EXPECT_EQ(TessaronObjectFactory::getNodeTypes().size(), typesBefore + 1);

    // Deinitialising calls the extension's hook once, yet its node factory and its store object
    // both remain.
    EXPECT_TRUE(manager.deinitializeExtension("working").isSuccess());
    EXPECT_EQ(working->deinitializations, 1);
    EXPECT_TRUE(hasNodeFactory("WorkingNodes"));
    EXPECT_TRUE(TessaronObjectStore::getInstance().findObjectByID("working").has_value());
}

TEST(ExtensionManager, TheSharedInstanceIsOneObject) {
    EXPECT_EQ(&ExtensionManager::getInstance(), &ExtensionManager::getInstance());
    CapturingLogDestination capture(LogLevel::Warning);
    // A null registration on the shared instance is observed only through the captured warning.
    ExtensionManager::getInstance().registerExtension(nullptr);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"[ExtensionManager] Refusing to register a null extension."});
}

} // namespace
} // namespace tessaron
