#pragma once

namespace tessaron::constants {

// Channel counts named in the resampler's preconditions.
inline constexpr unsigned int MONO = 1;
inline constexpr unsigned int STEREO = 2;

} // namespace tessaron::constants
