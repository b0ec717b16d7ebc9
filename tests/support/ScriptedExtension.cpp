/*
 * An extension whose answers are fixed at construction; it records each initialize configuration
 * and counts deinitialize calls.
 */
#include "support/ScriptedExtension.h"

#include <utility>

namespace tessaron::test {

ScriptedExtension::ScriptedExtension(std::string name, std::shared_ptr<NodeFactory> factory, std::string failure)
    : name(std::move(name)), factory(std::move(factory)), failure(std::move(failure)) {}

Result<void> ScriptedExtension::initialize(const TSAnyMap& config) {
    // Recorded even when initialization fails.
    configurations.push_back(config);
    return failure.empty() ? Result<void>() : makeErrorResult<void>(failure);
}

Result<void> ScriptedExtension::deinitialize() {
    ++deinitializations;
    return Result<void>();
}

std::string ScriptedExtension::getName() { return name; }

std::shared_ptr<NodeFactory> ScriptedExtension::getNodeFactory() { return factory; }

} // namespace tessaron::test
