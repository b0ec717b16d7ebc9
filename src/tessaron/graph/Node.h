#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"

#include <functional>
#include <string>

namespace tessaron {

// The base of every node: an addressable object of type "node" with a type name, fixed bus
// counts and a free title. Nodes that carry audio derive from one of the audio roles; nodes that
// only answer actions and emit events derive from Node directly.
//
// Construction is refused before the SDK is initialised: it logs "[Node] Tessaron SDK has not
// been initialized." and throws std::runtime_error with that text.
//
// Threads: values and actions run on the caller's thread. The counts are fixed; the title and a
// "type" value are kept by the property registry, safe to read and write from two threads at once.
class TESSARON_API Node : public TessaronObject {
public:
    Node(unsigned int numberOfInputs, unsigned int numberOfOutputs);
    ~Node() override;

    std::string getType() const;
    unsigned int getNumberOfInputs() const;
    unsigned int getNumberOfOutputs() const;

    // "type" stores the value's text (the object factory writes the full type ID this way);
    // everything else goes to TessaronObject.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "numberOfInputs", "numberOfOutputs" (unsigned int) and "type"; then TessaronObject.
    Result<TSAny> getValue(const std::string& key) override;
    // "getState" adds "type" to the object's state; everything else goes to TessaronObject.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // Calls visit with every node this node holds, however deep: the nodes of an inner graph, a
    // node it wraps, and in turn what those hold, each right after its holder; never with this
    // node. Visiting a graph's nodes and what each holds reaches every node the graph runs,
    // whatever holds it. Any thread but the audio thread: each graph's members are copied and held
    // for the walk, so a node removed meanwhile is still visited, and lives until visit returns.
    void visitHeldNodes(const std::function<void(Node&)>& visit);

protected:
    // A node that holds other nodes overrides this to call visit with each one it holds directly.
    // Holds none by default.
    virtual void visitDirectlyHeldNodes(const std::function<void(Node&)>& visit);

    // Each concrete node sets it in its constructor, by convention to its class name; written only
    // there (a "type" value is stored apart and wins).
    std::string type;

private:
    const unsigned int numberOfInputs;
    const unsigned int numberOfOutputs;
};

} // namespace tessaron
