#include "tessaron/sdk/ControlLock.h"

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/ThreadTaskList.h"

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
// Not a thread_local vector: a host's static destructors may lock after the exiting thread's
// thread_local objects have gone.
thread_local ThreadTaskList deferredTasks;

void runDeferredTasks() {
    ThreadTaskList::Tasks* const pending = deferredTasks.find();
    if (pending == nullptr) {
        return;
    }
    // A task may open scopes of its own and defer more work; those run in this loop too.
    while (!pending->empty()) {
        ThreadTaskList::Tasks tasks = std::move(*pending);
        pending->clear();
        for (auto& task : tasks) {
            task();
        }
    }
    deferredTasks.release();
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
    deferredTasks.get().push_back(std::move(task));
}

} // namespace tessaron
