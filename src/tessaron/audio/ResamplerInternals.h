#pragma once

#include "tessaron/core/Export.h"

#include <samplerate.h>

namespace tessaron {

// The linear converter states of a Resampler (one for mono, one for stereo) and the request
// record reused by every conversion step. Owns the states and deletes them; not copyable, so no
// two owners can delete the same state.
struct TESSARON_API ResamplerInternals {
    SRC_STATE* monoState = nullptr;
    SRC_STATE* stereoState = nullptr;
    SRC_DATA request{};

    ResamplerInternals() = default;
    ~ResamplerInternals();
    ResamplerInternals(const ResamplerInternals&) = delete;
    ResamplerInternals& operator=(const ResamplerInternals&) = delete;
};

} // namespace tessaron
