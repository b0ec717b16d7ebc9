#pragma once

#include "tessaron/core/TSAnyMap.h"

namespace tessaron::test {

// A graph configuration that builds but cannot start: in -> p1 -> ... -> p5 -> out through
// "Test.Passthrough" nodes, six connections of 64 channels x 192000 frames, whose buffers would
// take 281 MiB. Needs the "Test" node factory.
TSAnyMap graphThatCannotStart();

// Its start failure.
extern const char* const graphThatCannotStartFailure;

} // namespace tessaron::test
