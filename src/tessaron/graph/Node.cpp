/*
 * Implements the base node. The constructor refuses to run before the SDK is initialised, then
 * registers read-only bus counts and a title kept in the property registry. setValue, getValue and
 * callAction take the few keys the node owns ("type", the counts, "getState") and pass the rest to
 * TessaronObject. visitHeldNodes walks held nodes recursively through the virtual
 * visitDirectlyHeldNodes.
 */
#include "tessaron/graph/Node.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/Logger.h"
#include "tessaron/sdk/TessaronSDK.h"

#include <stdexcept>

namespace tessaron {

namespace {

namespace key = description::key;

constexpr char notInitializedMessage[] = "[Node] Tessaron SDK has not been initialized.";

// A read-only integer description carrying the count as its value; no setter is given.
TSAnyMap busCountDescription(const char* text, unsigned int count) {
    return TSAnyMap{{key::type, TSAny(description::type::integer)},
                    {key::readOnly, TSAny(true)},
                    {key::description, TSAny(text)},
                    {key::value, TSAny(count)}};
}

} // namespace

Node::Node(unsigned int numberOfInputs, unsigned int numberOfOutputs)
    : TessaronObject("node"), numberOfInputs(numberOfInputs), numberOfOutputs(numberOfOutputs) {
    // Checked before any property is registered, so a refused node registers nothing.
    if (!TessaronSDK::isInitialized()) {
        Logger::error(notInitializedMessage);
        throw std::runtime_error(notInitializedMessage);
    }
    registerProperty("numberOfInputs", busCountDescription("The number of inputs of the node.", numberOfInputs));
    registerProperty("numberOfOutputs", busCountDescription("The number of outputs of the node.", numberOfOutputs));
    // Kept by the property registry, which guards it against a setter on another thread.
    storeValue("title", TSAny(std::string()));
    registerProperty("title", TSAnyMap{{key::type, TSAny(description::type::string)},
                                       {key::description, TSAny("The title of the node.")},
                                       {key::defaultValue, TSAny("")},
                                       {key::getter, TSAny([this]() { return storedValue("title"); })},
                                       {key::setter, TSAny([this](const TSAny& value) {
                                            storeValue("title", TSAny(TSAny::convert<std::string>(value)));
                                        })}});
}

Node::~Node() = default;

std::string Node::getType() const {
    // The constructor's name until a "type" value replaces it.
    const TSAny replaced = storedValue("type");
    const std::string* text = replaced.peek<std::string>();
    return text != nullptr ? *text : type;
}

unsigned int Node::getNumberOfInputs() const { return numberOfInputs; }

unsigned int Node::getNumberOfOutputs() const { return numberOfOutputs; }

Result<void> Node::setValue(const std::string& key, const TSAny& value) {
    if (key == "type") {
        // Every value is converted to text and stored; the answer is always success, and
        // TessaronObject never sees this key.
        storeValue("type", TSAny(TSAny::convert<std::string>(value)));
        return Result<void>();
    }
    return TessaronObject::setValue(key, value);
}

Result<TSAny> Node::getValue(const std::string& key) {
    // The counts come from the const fields and "type" from getType, so each answer matches the
    // getters.
    if (key == "numberOfInputs") {
        return makeSuccessResult<TSAny>(TSAny(numberOfInputs));
    }
    if (key == "numberOfOutputs") {
        return makeSuccessResult<TSAny>(TSAny(numberOfOutputs));
    }
    if (key == "type") {
        return makeSuccessResult<TSAny>(TSAny(getType()));
    }
    return TessaronObject::getValue(key);
}

Result<TSAny> Node::callAction(const std::string& actionName, const TSAnyMap& params) {
    if (actionName != "getState") {
        return TessaronObject::callAction(actionName, params);
    }
    const Result<TSAny> state = TessaronObject::callAction(actionName, params);
    // An error from the base state is passed through unchanged.
    if (state.isError()) {
        return state;
    }
    TSAnyMap stateMap = TSAny::convert<TSAnyMap>(state.value());
    // Adds getType's answer, which is a stored "type" value if one was set, else the constructor's
    // name.
    stateMap.set("type", TSAny(getType()));
    return makeSuccessResult<TSAny>(TSAny(stateMap));
}

// Depth-first, with each held node visited before what it holds: if this node holds A and A holds
// B, visit sees A, then B.
void Node::visitHeldNodes(const std::function<void(Node&)>& visit) {
    visitDirectlyHeldNodes([&visit](Node& held) {
        visit(held);
        held.visitHeldNodes(visit);
    });
}

// Holding nothing by default is what ends the recursion at leaf nodes.
void Node::visitDirectlyHeldNodes(const std::function<void(Node&)>&) {}

} // namespace tessaron
