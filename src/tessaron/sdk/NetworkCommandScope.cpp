#include "tessaron/sdk/NetworkCommandScope.h"

namespace tessaron {
namespace {

thread_local bool runsNetworkCommand = false;

} // namespace

NetworkCommandScope::NetworkCommandScope(bool marks) noexcept : wasActive(runsNetworkCommand) {
    runsNetworkCommand = wasActive || marks;
}

NetworkCommandScope::~NetworkCommandScope() { runsNetworkCommand = wasActive; }

bool NetworkCommandScope::isActive() noexcept { return runsNetworkCommand; }

} // namespace tessaron
