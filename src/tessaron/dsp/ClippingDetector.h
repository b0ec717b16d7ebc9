#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>

namespace tessaron {

// Classifies one block of samples: clean, over full scale (a sample beyond +-1), or flat-topped
// (at least three equal consecutive samples at the block's running maximum or minimum). Keeps no
// state between blocks.
//
// The flat-top check follows the running extremes: a run of equal extremes counts while only
// smaller samples follow it, a later new extreme forgets it, and zeros neither start nor extend a
// run (they break the equality with the previous sample). Samples of exactly +-1 are extremes,
// not over full scale.
class TESSARON_API ClippingDetector {
public:
    enum Verdict : std::int32_t { NoClipping = 0, OverFullScale = 1, FlatTop = 2 };

    // One pass, no allocation.
    static Verdict process(const float* samples, unsigned int count);
};

} // namespace tessaron
