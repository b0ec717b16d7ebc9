#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAnyMap.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

class AudioEngineFactory;
class AudioGraph;
class Node;
class NodeFactory;
class TessaronObject;

// The one place where nodes and engines come into existence from configuration maps. It holds
// the registered node and engine factories for the life of the library (nothing removes one) and
// turns a creation map into a finished object: ID, type ID and configuration read from the map,
// a fresh store ID when none is given, the factory found by type ID, and the new object given its
// ID, parent, full type ID and subtype and entered in the object store.
//
// Creation maps: the object ID under "objectID" or else "id", the type ID under "objectSubtype"
// or else "type", the object's own configuration under "configuration" or else "config"; other
// keys are ignored. The first key present decides, also when its value cannot be used.
//
// Type IDs: the namespace before the first ".", the bare type after it ("A.B.C" is namespace A,
// type "B.C"). An empty namespace (no dot, or a leading dot) asks every factory in registration
// order; otherwise only the factory of that name is asked.
//
// Threads: the lists are guarded by a mutex held only to append or to copy them; factories are
// asked outside it, so a creator may itself create nodes. Creation runs on the caller's thread.
class TESSARON_API TessaronObjectFactory {
public:
    TessaronObjectFactory() = delete;

    // Appends the factory unless one of the same name is registered, which is logged at warning
    // level and keeps the earlier factory. A null factory is refused the same way.
    static void addNodeFactory(std::shared_ptr<NodeFactory> nodeFactory);
    static void addAudioEngineFactory(std::shared_ptr<AudioEngineFactory> engineFactory);

    // Every node factory's records, factories in registration order, records unchanged.
    static std::vector<NodeTypeInfo> getNodeTypes();
    // Factory name + "." + each listed bare type, factories in registration order.
    static std::vector<std::string> getEngineTypes();

    // A new node, in the object store, with the given parent; the caller owns it. A node ID that
    // another object already has is not refused. Refusals (exact texts):
    //   "Node type not provided in configuration."
    //   "Cannot create input or output nodes using this method." ("Tessaron.InputNode"/"OutputNode")
    //   "Could not create node with type \"<type ID>\"."
    // A fresh ID is drawn before the type is examined, so a refused request still uses a number.
    static Result<TessaronObject*> createNode(const TSAnyMap& config, TessaronObject* parent);
    // A new engine, parented to the root and in the object store; it stays there until the root
    // destroys it. Refusals (exact texts):
    //   "The provided engine config does not contain a type field."
    //   "An engine with ID \"<ID>\" already exists." (any stored object with that ID; of several
    //    creations of one ID at once, all but one are refused so)
    //   "Could not create engine with type \"<type ID>\"."
    // and the message of an Engine::ConfigurationError its constructor throws. Other exceptions
    // of the engine's construction pass to the caller.
    static Result<TessaronObject*> createEngine(const TSAnyMap& config);
    // The same, answering the new engine's ID instead: the engine is in the store once this
    // returns, where another thread may destroy it at once, so a pointer to it is not safe to use.
    static Result<std::string> createEngineAndGetID(const TSAnyMap& config);
    // A new graph (AudioGraphFactory::createGraph over the whole map) with the ID from "objectID"
    // or "id", else a fresh "graph" ID from the store, the given parent (may be null) and an
    // entry in the object store; the caller owns it. Null when the wrapped configuration is not
    // a map; the graph's construction exceptions pass to the caller (nothing is stored then).
    static std::unique_ptr<AudioGraph> createGraph(const TSAnyMap& config, TessaronObject* parent);

private:
    static Node* createNode(const std::string& nodeID, const std::string& nodeTypeID, const TSAnyMap& config);
    static Result<TessaronObject*> createEngine(const std::string& engineID, const std::string& engineTypeID,
                                                const TSAnyMap& config);
    // Sets engineID to the ID given or generated.
    static Result<TessaronObject*> createEngine(const TSAnyMap& config, std::string& engineID);

    // Unreadable values are logged and answered as absent; a configuration that is absent or not
    // a map answers an empty map. The configuration is the one inside config, not a copy: it can
    // be megabytes.
    static std::optional<std::string> getObjectIDFromConfig(const TSAnyMap& config);
    static std::optional<std::string> getObjectSubtypeFromConfig(const TSAnyMap& config);
    static const TSAnyMap& getObjectConfigurationFromConfig(const TSAnyMap& config);
};

} // namespace tessaron
