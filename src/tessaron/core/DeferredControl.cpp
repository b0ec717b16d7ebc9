/*
 * Runs an owner's start and stop operations one at a time under a mutex held in shared state. When
 * the calling thread is emitting an event, the operation is put off through DeferredWork instead.
 * The put-off task holds its own reference to the shared state, so after the DeferredControl is
 * gone it can still see the closed flag and do nothing.
 */
#include "tessaron/core/DeferredControl.h"

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"

#include <exception>
#include <utility>

namespace tessaron {

struct DeferredControl::Shared {
    std::mutex mutex;
    // Under mutex: the owner is going, put-off operations are dropped.
    bool closed = false;
};

DeferredControl::DeferredControl() : shared(std::make_shared<Shared>()) {}

DeferredControl::~DeferredControl() {
    close();
}

Result<void> DeferredControl::run(const std::string& name, Operation operation) {
    // Outside an emission the operation runs here under the mutex, and its result and exceptions
    // go straight to the caller.
    if (!EventEmitter::isEmittingOnThisThread()) {
        const std::lock_guard<std::mutex> turn(shared->mutex);
        return operation();
    }
    // Shared, so the task may outlive this object: it then finds it closed.
    DeferredWork::runLater([state = shared, name, operation = std::move(operation)] {
        const std::lock_guard<std::mutex> turn(state->mutex);
        // Set by close, so a task that runs after the owner's destructor skips the operation.
        if (state->closed) {
            return;
        }
        try {
            const Result<void> done = operation();
            if (done.isError()) {
                // The message passes through logSafe before it reaches the log.
                Logger::error(name + " (put off from an event delivery) failed: " + logSafe(done.error().message));
            }
        } catch (const std::exception& failure) {
            Logger::error(name + " (put off from an event delivery) failed: " + logSafe(failure.what()));
        } catch (...) {
            Logger::error(name + " (put off from an event delivery) failed with an unknown exception.");
        }
    });
    // The caller gets success even though the operation has not run yet.
    return Result<void>();
}

std::unique_lock<std::mutex> DeferredControl::lock() {
    if (EventEmitter::isEmittingOnThisThread()) {
        // Inside an emission this only tries the mutex, so an emitting thread never waits for an
        // operation that may be waiting for it.
        return std::unique_lock<std::mutex>(shared->mutex, std::try_to_lock);
    }
    return std::unique_lock<std::mutex>(shared->mutex);
}

void DeferredControl::close() {
    // Taking the mutex waits for a running operation to finish before the flag is set.
    const std::lock_guard<std::mutex> turn(shared->mutex);
    shared->closed = true;
}

} // namespace tessaron
