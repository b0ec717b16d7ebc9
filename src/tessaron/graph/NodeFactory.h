#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

class Node;

// A named catalogue of node types: a record and a creator per bare type name ("Gain"). Its name
// is the namespace of the full type IDs it serves ("Tessaron.Gain"); TessaronObjectFactory
// splits the ID and asks with the bare name. The factory knows nothing of IDs, parents or the
// object store: naming and registering a node it builds is the object factory's work.
//
// Threads: types are registered while the factory is built, before it is shared; afterwards it
// is only read, from any thread.
class TESSARON_API NodeFactory {
public:
    // Builds a new node from its configuration map; the caller owns the result, which may be null.
    using NodeCreator = std::function<Node*(const TSAnyMap&)>;

    NodeFactory();
    virtual ~NodeFactory();

    NodeFactory(const NodeFactory&) = delete;
    NodeFactory& operator=(const NodeFactory&) = delete;

    // The namespace of the types it builds; the records it registers carry the same text.
    virtual std::string getName() = 0;
    // A copy of every record, in no particular order.
    virtual std::vector<NodeTypeInfo> getNodeTypes();
    // The registered creator's node for the exact bare type name, or null when the name is not
    // registered. Exceptions of the creator pass to the caller.
    virtual Node* createNode(const std::string& type, const TSAnyMap& config);

    // Stores the record and the creator under info.type; a name registered again replaces both.
    void registerNode(const NodeTypeInfo& info, NodeCreator creator);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
