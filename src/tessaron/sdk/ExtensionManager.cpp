/*
 * Keeps registered extensions by name and forwards initialisation and deinitialisation to them.
 * Registration names the extension, parents it to the root and enters it in the object store. A
 * successful initialisation also offers the extension's node factory to TessaronObjectFactory.
 */
#include "tessaron/sdk/ExtensionManager.h"

#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/NodeFactory.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/Extension.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <utility>

namespace tessaron {

ExtensionManager& ExtensionManager::getInstance() {
    // Never destroyed: registered extensions stay in the object store until the process ends.
    static ExtensionManager* const sharedInstance = new ExtensionManager();
    return *sharedInstance;
}

ExtensionManager::ExtensionManager() = default;

void ExtensionManager::registerExtension(std::shared_ptr<Extension> extension) {
    if (!extension) {
        Logger::warning("[ExtensionManager] Refusing to register a null extension.");
        return;
    }
    const std::string name = extension->getName();
    // The duplicate check comes before any change, so the first registration keeps its ID and
    // parent. The rejected pointer is released when this call returns.
    if (extensions.count(name) != 0) {
        Logger::warning("[ExtensionManager] Extension with " + name + " name has been already registered.");
        return;
    }
    extensions.emplace(name, extension);
    // The ID and parent are set before addObject, so the object enters the store already carrying
    // its final name and place under the root.
    extension->setObjectID(name);
    extension->setParentObject(&TessaronSDK::getInstance());
    TessaronObjectStore::getInstance().addObject(extension.get());
    Logger::info("[ExtensionManager] Registered " + name + " extension.");
}

Result<void> ExtensionManager::initializeExtension(const std::string& name, const TSAnyMap& config) {
    const auto found = extensions.find(name);
    if (found == extensions.end()) {
        return makeErrorResult<void>("Extension " + name + " not found.");
    }
    // The result is handed back unchanged. A failed initialise offers no node factory.
    const Result<void> initialized = found->second->initialize(config);
    if (initialized.isSuccess()) {
        // This runs after every successful initialise, so initialising twice offers the factory
        // twice; the duplicate name is ignored downstream.
        if (std::shared_ptr<NodeFactory> nodeFactory = found->second->getNodeFactory()) {
            TessaronObjectFactory::addNodeFactory(std::move(nodeFactory));
        }
    }
    return initialized;
}

Result<void> ExtensionManager::deinitializeExtension(const std::string& name) {
    const auto found = extensions.find(name);
    if (found == extensions.end()) {
        return makeErrorResult<void>("Extension " + name + " not found.");
    }
    return found->second->deinitialize();
}

} // namespace tessaron
