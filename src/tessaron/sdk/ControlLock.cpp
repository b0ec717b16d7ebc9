#include "tessaron/sdk/ControlLock.h"

#include "tessaron/core/EventEmitter.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

// Never destroyed: facade calls may come from static destructors of the host.
std::recursive_mutex& controlMutex() {
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

thread_local unsigned int openScopes = 0;
thread_local std::vector<std::function<void()>> deferredTasks;

void runDeferredTasks() {
    // A task may open scopes of its own and defer more work; those run in this loop too.
    while (!deferredTasks.empty()) {
        std::vector<std::function<void()>> tasks = std::move(deferredTasks);
        deferredTasks.clear();
        for (auto& task : tasks) {
            task();
        }
    }
}

} // namespace

ControlLock::ControlLock() {
    if (EventEmitter::isEmittingOnThisThread()) {
        owns = controlMutex().try_lock();
    } else {
        controlMutex().lock();
        owns = true;
    }
    deferral.emplace();
    ++openScopes;
}

ControlLock::~ControlLock() {
    deferral.reset();
    --openScopes;
    if (owns) {
        controlMutex().unlock();
    }
    if (openScopes == 0) {
        runDeferredTasks();
    }
}

void ControlLock::afterRelease(std::function<void()> task) {
    if (openScopes == 0) {
        task();
        return;
    }
    deferredTasks.push_back(std::move(task));
}

} // namespace tessaron
