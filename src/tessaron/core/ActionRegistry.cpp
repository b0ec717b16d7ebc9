/*
 * Keeps action descriptions in a map ordered by name. registerAction stores a normalised copy,
 * getActions lists copies without handlers, and callAction finds a stored handler and runs it with
 * the given parameters. Registering a name again replaces its earlier description.
 */
#include "tessaron/core/ActionRegistry.h"

#include "tessaron/core/DescriptionName.h"
#include "tessaron/core/DescriptionVocabulary.h"

namespace tessaron {

namespace key = description::key;

void ActionRegistry::registerAction(const std::string& name, const TSAnyMap& description) {
    TSAnyMap copy(description);
    // The name is applied to the copy before anything is stored, so a refused name leaves the
    // registry unchanged.
    applyDescriptionName(copy, name, "Action name");
    if (!copy.hasKey(key::parameters)) {
        copy.set(key::parameters, TSAny(TSAnyMap()));
    }
    actions.insert_or_assign(name, copy);
}

bool ActionRegistry::hasAction(const std::string& name) const { return actions.count(name) != 0; }

bool ActionRegistry::empty() const { return actions.empty(); }

TSAnyMap ActionRegistry::getActions() const {
    TSAnyMap listed;
    for (const auto& [name, description] : actions) {
        TSAnyMap copy(description);
        // Handlers are removed from the listing, so it holds only descriptive values.
        copy.erase(key::handler);
        listed.set(name, TSAny(copy));
    }
    return listed;
}

Result<TSAny> ActionRegistry::callAction(const std::string& name, const TSAnyMap& params) const {
    const auto found = actions.find(name);
    // Refusals come in this order: unknown name, no handler entry, then an entry that is not a
    // non-empty ActionHandler.
    if (found == actions.end()) {
        return makeErrorResult<TSAny>("Action `" + name + "` is not registered.");
    }
    const TSAny* handler = found->second.find(key::handler);
    if (handler == nullptr) {
        return makeErrorResult<TSAny>("Action `" + name + "` is not implemented.");
    }
    const TSAny::ActionHandler* callable = handler->peek<TSAny::ActionHandler>();
    if (callable == nullptr || !*callable) {
        return makeErrorResult<TSAny>("Action `" + name + "` handler is not callable.");
    }
    // A copy: the handler may register the action again and replace the description it came from.
    const TSAny::ActionHandler call = *callable;
    return call(params);
}

} // namespace tessaron
