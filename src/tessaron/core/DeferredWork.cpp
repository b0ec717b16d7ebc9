#include "tessaron/core/DeferredWork.h"

#include "tessaron/core/EventEmitter.h"

#include <utility>
#include <vector>

namespace tessaron {

namespace {

thread_local unsigned int openScopes = 0;
thread_local std::vector<std::function<void()>>* pendingTasks = nullptr;

// Built on first use only, so a thread that never defers anything never allocates here.
std::vector<std::function<void()>>& pending() {
    thread_local std::vector<std::function<void()>> tasks;
    pendingTasks = &tasks;
    return tasks;
}

} // namespace

DeferredWork::Scope::Scope() noexcept { ++openScopes; }

DeferredWork::Scope::~Scope() {
    if (openScopes > 1 || pendingTasks == nullptr || pendingTasks->empty()) {
        --openScopes;
        return;
    }
    // Still counted as open while the tasks run, so work they hand in waits for this loop.
    while (!pendingTasks->empty()) {
        std::vector<std::function<void()>> tasks = std::move(*pendingTasks);
        pendingTasks->clear();
        for (auto& task : tasks) {
            // Inside an emission the emitter may be this work's subject: after the emission.
            EventEmitter::runAfterEmissions(std::move(task));
        }
    }
    --openScopes;
}

void DeferredWork::runLater(std::function<void()> task) {
    if (openScopes == 0) {
        EventEmitter::runAfterEmissions(std::move(task));
        return;
    }
    pending().push_back(std::move(task));
}

bool DeferredWork::isInsideScope() noexcept { return openScopes > 0 || EventEmitter::isEmittingOnThisThread(); }

} // namespace tessaron
