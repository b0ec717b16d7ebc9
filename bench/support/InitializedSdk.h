#pragma once

namespace tessaron::bench {

// Initialises the SDK once per benchmark process, with its temporary directory in a fresh
// directory under /tmp; throws std::runtime_error when that fails.
void initializeSdk();

} // namespace tessaron::bench
