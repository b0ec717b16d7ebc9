/*
 * Keeps the process-wide lists of node and engine factories and turns creation maps into stored
 * objects. Registration appends under one mutex; every lookup copies a list under that mutex and
 * then asks the factories without it, so factory code never runs with the lock held. Nodes and
 * engines follow the same path: read the ID, type ID and configuration from the map, split the
 * type ID, and take the first factory that builds the bare type. The result then gets its ID, full
 * type ID, subtype and parent and is added to the object store. An engine ID is also held in a
 * reservation set for the whole creation.
 */
#include "tessaron/graph/TessaronObjectFactory.h"

#include "tessaron/core/Logger.h"
#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/AudioEngineFactory.h"
#include "tessaron/engine/Engine.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/AudioGraphFactory.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/NodeFactory.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <exception>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

namespace tessaron {

namespace {

// The single mutex guards both vectors, so snapshot and addFactory lock it whichever list they are
// handed.
struct FactoryLists {
    std::mutex mutex;
    std::vector<std::shared_ptr<NodeFactory>> nodeFactories;
    std::vector<std::shared_ptr<AudioEngineFactory>> engineFactories;
};

// Built on first use and never destroyed: threads a host leaves running may make engines and
// nodes while the process exits.
FactoryLists& factoryLists() {
    static auto* const lists = new FactoryLists;
    return *lists;
}

// Factories are asked on a copy, outside the lock.
template <typename Factory>
std::vector<std::shared_ptr<Factory>> snapshot(const std::vector<std::shared_ptr<Factory>>& factories) {
    // Returning a copy means callers iterate a vector that a concurrent push_back cannot
    // reallocate under them.
    std::lock_guard<std::mutex> lock(factoryLists().mutex);
    return factories;
}

// kind: "Node factory" or "Audio engine factory".
template <typename Factory>
void addFactory(std::vector<std::shared_ptr<Factory>>& factories, std::shared_ptr<Factory> factory,
                const char* kind) {
    if (!factory) {
        Logger::warning(std::string("[TessaronObjectFactory] ") + kind + " is null; nothing added.");
        return;
    }
    // getName is called before locking, so the new factory's own code runs outside the mutex.
    const std::string name = factory->getName();
    std::lock_guard<std::mutex> lock(factoryLists().mutex);
    // The duplicate scan and the append share one lock, so of two concurrent adds with the same
    // name only one is appended. Names compare exactly, case included.
    for (const auto& registered : factories) {
        if (registered->getName() == name) {
            Logger::warning(std::string("[TessaronObjectFactory] ") + kind + " with " + name +
                            " prefix has been already added.");
            return;
        }
    }
    factories.push_back(std::move(factory));
}

struct TypeID {
    std::string nameSpace;
    std::string type;
};

TypeID splitTypeID(const std::string& typeID) {
    // Only the first dot splits. "Tessaron.Gain" gives {"Tessaron", "Gain"}, while both "Gain" and
    // ".Gain" give {"", "Gain"}.
    const std::size_t dot = typeID.find('.');
    if (dot == std::string::npos) {
        return {"", typeID};
    }
    return {typeID.substr(0, dot), typeID.substr(dot + 1)};
}

std::optional<std::string> readText(const TSAnyMap& config, const char* first, const char* second,
                                     const char* failureMessage) {
    const TSAny* value = config.find(first);
    if (value == nullptr) {
        value = config.find(second);
    }
    if (value == nullptr) {
        return std::nullopt;
    }
    // A conversion failure arrives as an exception from TSAny::convert. It is logged once here and
    // answered as absent, which callers handle like a missing key: a fresh ID, or the missing-type
    // refusal.
    try {
        return TSAny::convert<std::string>(*value);
    } catch (const std::exception&) {
        Logger::warning(failureMessage);
        return std::nullopt;
    }
}

// Holds an engine ID from the check that no object has it until the engine is in the store (or
// its creation has failed), so that of two creations of one ID at once only one passes the check.
class EngineIDReservation {
public:
    // The store lookup and the set insert happen together under the reservation mutex, so of two
    // constructors with one ID only the first to lock can succeed at both.
    explicit EngineIDReservation(std::string id) : id(std::move(id)) {
        const std::lock_guard<std::mutex> lock(reserved().mutex);
        taken = !TessaronObjectStore::getInstance().findObjectByID(this->id).has_value() &&
                reserved().ids.insert(this->id).second;
    }
    // Only a reservation that inserted the ID erases it, so a refused one cannot release the ID
    // held by the creation that won.
    ~EngineIDReservation() {
        if (taken) {
            const std::lock_guard<std::mutex> lock(reserved().mutex);
            reserved().ids.erase(id);
        }
    }
    EngineIDReservation(const EngineIDReservation&) = delete;
    EngineIDReservation& operator=(const EngineIDReservation&) = delete;

    // False when the ID is already in the store or is reserved by a creation still in progress.
    bool isTaken() const { return taken; }

private:
    struct Reserved {
        // Taken before the store's lock, never inside it.
        std::mutex mutex;
        std::unordered_set<std::string> ids;
    };
    // Never destroyed, as factoryLists.
    static Reserved& reserved() {
        static auto* const instance = new Reserved;
        return *instance;
    }

    std::string id;
    bool taken = false;
};

} // namespace

void TessaronObjectFactory::addNodeFactory(std::shared_ptr<NodeFactory> nodeFactory) {
    addFactory(factoryLists().nodeFactories, std::move(nodeFactory), "Node factory");
}

void TessaronObjectFactory::addAudioEngineFactory(std::shared_ptr<AudioEngineFactory> engineFactory) {
    addFactory(factoryLists().engineFactories, std::move(engineFactory), "Audio engine factory");
}

std::vector<NodeTypeInfo> TessaronObjectFactory::getNodeTypes() {
    std::vector<NodeTypeInfo> types;
    for (const auto& factory : snapshot(factoryLists().nodeFactories)) {
        // Each factory's getNodeTypes returns by value, so its records are moved out of the
        // temporary rather than copied.
        for (NodeTypeInfo& info : factory->getNodeTypes()) {
            types.push_back(std::move(info));
        }
    }
    return types;
}

std::vector<std::string> TessaronObjectFactory::getEngineTypes() {
    std::vector<std::string> types;
    for (const auto& factory : snapshot(factoryLists().engineFactories)) {
        const std::string name = factory->getName();
        for (const std::string& type : factory->getEngineTypes()) {
            types.push_back(name + "." + type);
        }
    }
    return types;
}

Result<TessaronObject*> TessaronObjectFactory::createNode(const TSAnyMap& config, TessaronObject* parent) {
    // An ID value that cannot be converted counts as absent, so a fresh ID is generated in that
    // case too.
    std::optional<std::string> nodeID = getObjectIDFromConfig(config);
    if (!nodeID) {
        nodeID = TessaronObjectStore::getInstance().generateNodeID();
    }
    const std::optional<std::string> nodeTypeID = getObjectSubtypeFromConfig(config);
    if (!nodeTypeID) {
        return makeErrorResult<TessaronObject*>("Node type not provided in configuration.");
    }
    // Matched as exact full type IDs before any factory is asked.
    if (*nodeTypeID == "Tessaron.InputNode" || *nodeTypeID == "Tessaron.OutputNode") {
        return makeErrorResult<TessaronObject*>("Cannot create input or output nodes using this method.");
    }
    // A reference into config, so config must outlive the factory call. An absent or malformed
    // configuration yields the shared empty map.
    const TSAnyMap& nodeConfig = getObjectConfigurationFromConfig(config);
    Node* node = createNode(*nodeID, *nodeTypeID, nodeConfig);
    if (node == nullptr) {
        return makeErrorResult<TessaronObject*>("Could not create node with type \"" + *nodeTypeID + "\".");
    }
    // The parent is set only after the private overload has added the node to the store, so for a
    // moment the store holds the node with no parent.
    node->setParentObject(parent);
    return makeSuccessResult<TessaronObject*>(node);
}

Node* TessaronObjectFactory::createNode(const std::string& nodeID, const std::string& nodeTypeID,
                                        const TSAnyMap& config) {
    const TypeID typeID = splitTypeID(nodeTypeID);
    // With no namespace, the first factory whose createNode answers non-null wins; a factory that
    // answers null simply passes the request to the next one.
    for (const auto& factory : snapshot(factoryLists().nodeFactories)) {
        const std::string name = factory->getName();
        if (!typeID.nameSpace.empty() && typeID.nameSpace != name) {
            continue;
        }
        Node* node = factory->createNode(typeID.type, config);
        if (node == nullptr) {
            continue;
        }
        // The full type is built from the factory's name, not the requested text, so "Gain" served
        // by the factory "Tessaron" is stored as "Tessaron.Gain".
        const std::string fqNodeType = name + "." + typeID.type;
        node->setObjectID(nodeID);
        node->setValue("type", TSAny(fqNodeType));
        node->setObjectSubtype(fqNodeType);
        // Entered last, once the ID and type are set, so a lookup by ID never finds an unnamed
        // node.
        TessaronObjectStore::getInstance().addObject(node);
        return node;
    }
    return nullptr;
}

Result<TessaronObject*> TessaronObjectFactory::createEngine(const TSAnyMap& config) {
    // Same path as createEngineAndGetID; the chosen ID is simply dropped.
    std::string engineID;
    return createEngine(config, engineID);
}

Result<std::string> TessaronObjectFactory::createEngineAndGetID(const TSAnyMap& config) {
    std::string engineID;
    const Result<TessaronObject*> created = createEngine(config, engineID);
    if (created.isError()) {
        // Only the error message carries over; the engine pointer is not returned.
        return makeErrorResult<std::string>(created.error().message);
    }
    return makeSuccessResult<std::string>(engineID);
}

Result<TessaronObject*> TessaronObjectFactory::createEngine(const TSAnyMap& config, std::string& engineID) {
    std::optional<std::string> givenID = getObjectIDFromConfig(config);
    // engineID is filled before the type is checked, so the caller sees the chosen ID even on a
    // refusal, and a generated ID is used up either way.
    engineID = givenID ? *givenID : TessaronObjectStore::getInstance().generateEngineID();
    const std::optional<std::string> engineTypeID = getObjectSubtypeFromConfig(config);
    if (!engineTypeID) {
        return makeErrorResult<TessaronObject*>("The provided engine config does not contain a type field.");
    }
    return createEngine(engineID, *engineTypeID, getObjectConfigurationFromConfig(config));
}

Result<TessaronObject*> TessaronObjectFactory::createEngine(const std::string& engineID,
                                                            const std::string& engineTypeID,
                                                            const TSAnyMap& config) {
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    // The reservation is held until return, after store.addObject. The store therefore already
    // lists the engine when the ID leaves the reservation set, and a later creation with that ID
    // fails the store check.
    const EngineIDReservation reservation(engineID);
    if (!reservation.isTaken()) {
        return makeErrorResult<TessaronObject*>("An engine with ID \"" + engineID + "\" already exists.");
    }
    const TypeID typeID = splitTypeID(engineTypeID);
    // As with nodes, the first factory that answers non-null wins, and a null answer passes the
    // request to the next factory.
    for (const auto& factory : snapshot(factoryLists().engineFactories)) {
        const std::string name = factory->getName();
        if (!typeID.nameSpace.empty() && typeID.nameSpace != name) {
            continue;
        }
        TessaronObject* engine = nullptr;
        try {
            engine = factory->createEngine(engineID, typeID.type, config);
        } catch (const Engine::ConfigurationError& refused) {
            // A configuration refusal ends the search at once with its message; later factories
            // are not asked.
            return makeErrorResult<TessaronObject*>(refused.what());
        }
        if (engine == nullptr) {
            continue;
        }
        const std::string fqEngineType = name + "." + typeID.type;
        engine->setObjectID(engineID);
        // Every engine hangs from the SDK root, whatever the map says.
        engine->setParentObject(&TessaronSDK::getInstance());
        engine->setValue("type", TSAny(fqEngineType));
        engine->setObjectSubtype(fqEngineType);
        store.addObject(engine);
        return makeSuccessResult<TessaronObject*>(engine);
    }
    return makeErrorResult<TessaronObject*>("Could not create engine with type \"" + engineTypeID + "\".");
}

std::unique_ptr<AudioGraph> TessaronObjectFactory::createGraph(const TSAnyMap& config, TessaronObject* parent) {
    const std::optional<std::string> givenID = getObjectIDFromConfig(config);
    const std::string graphID = givenID ? *givenID : TessaronObjectStore::getInstance().generateGraphID();
    std::unique_ptr<AudioGraph> graph = AudioGraphFactory::createGraph(graphID, config);
    if (!graph) {
        return nullptr;
    }
    // The ID is set again here, so the stored ID is the one chosen above, whatever the graph
    // factory did with it.
    graph->setObjectID(graphID);
    graph->setParentObject(parent);
    // The store receives the raw pointer, while the caller keeps ownership through the returned
    // unique_ptr.
    TessaronObjectStore::getInstance().addObject(graph.get());
    return graph;
}

std::optional<std::string> TessaronObjectFactory::getObjectIDFromConfig(const TSAnyMap& config) {
    return readText(config, "objectID", "id", "[TessaronObjectFactory] Could not cast object ID to string.");
}

std::optional<std::string> TessaronObjectFactory::getObjectSubtypeFromConfig(const TSAnyMap& config) {
    return readText(config, "objectSubtype", "type", "[TessaronObjectFactory] Could not cast object subtype to string.");
}

const TSAnyMap& TessaronObjectFactory::getObjectConfigurationFromConfig(const TSAnyMap& config) {
    // Never destroyed: objects may still be created while the process ends.
    static const TSAnyMap& none = *new TSAnyMap();
    // Every missing or unusable configuration yields the same long-lived empty map, so the
    // returned reference never points at a temporary.
    const TSAny* value = config.find("configuration");
    // Remembers which key was found, so the log names the key whose value could not be used.
    const bool underLongKey = value != nullptr;
    if (value == nullptr) {
        value = config.find("config");
    }
    if (value == nullptr) {
        return none;
    }
    // peek is used instead of a conversion so the map is not copied; a value that is not a map
    // falls through to the error.
    if (const TSAnyMap* map = value->peek<TSAnyMap>()) {
        return *map;
    }
    Logger::error(underLongKey ? "Could not cast node configuration to map." : "Could not cast node config to map.");
    return none;
}

} // namespace tessaron
