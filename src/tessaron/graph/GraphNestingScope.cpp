/*
 * Keeps a per-thread depth: each scope saves the depth it replaces and restores it when it ends,
 * so nested scopes unwind in reverse order.
 */
#include "tessaron/graph/GraphNestingScope.h"

namespace tessaron {

namespace {
thread_local unsigned int depthInForce = 0;
} // namespace

GraphNestingScope::GraphNestingScope(unsigned int depth) : previous(depthInForce) { depthInForce = depth; }

GraphNestingScope::~GraphNestingScope() { depthInForce = previous; }

unsigned int GraphNestingScope::current() { return depthInForce; }

} // namespace tessaron
