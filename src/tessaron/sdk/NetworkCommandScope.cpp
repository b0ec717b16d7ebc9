/*
 * Tracks, per thread, whether a network command is running and how far its listeners may reach.
 * Scopes nest and restore the previous state in LIFO order.
 */
#include "tessaron/sdk/NetworkCommandScope.h"

namespace tessaron {
namespace {

// Value-initialised with network false, so outside any marked scope isActive is false and
// permitsListener always succeeds.
thread_local NetworkCommandScope::Origin runningCommand;

} // namespace

NetworkCommandScope::NetworkCommandScope(bool marks, const ListenerReach& reach) noexcept
    : NetworkCommandScope(Origin{marks, reach}) {}

NetworkCommandScope::NetworkCommandScope(const Origin& origin) noexcept : previous(runningCommand) {
    // An unmarked scope leaves the enclosing state in force.
    if (!origin.network) {
        return;
    }
    // A network scope nested inside another keeps only the reach both permit.
    runningCommand.reach = previous.network ? previous.reach.narrowedTo(origin.reach) : origin.reach;
    runningCommand.network = true;
}

NetworkCommandScope::~NetworkCommandScope() { runningCommand = previous; }

bool NetworkCommandScope::isActive() noexcept { return runningCommand.network; }

ListenerReach NetworkCommandScope::reach() noexcept { return runningCommand.reach; }

Result<void> NetworkCommandScope::permitsListener(const std::string& host) {
    return runningCommand.network ? runningCommand.reach.permits(host) : Result<void>();
}

NetworkCommandScope::Origin NetworkCommandScope::current() noexcept { return runningCommand; }

} // namespace tessaron
