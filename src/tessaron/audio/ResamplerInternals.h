#pragma once

#include "tessaron/audio/AudioConstants.h"
#include "tessaron/audio/LinearConverterHistory.h"
#include "tessaron/core/Export.h"

#include <samplerate.h>

namespace tessaron {

// The linear converter states of a Resampler (one for mono, one for stereo) with their input
// histories, and the request record reused by every conversion step. Owns the states and deletes
// them; not copyable, so no two owners can delete the same state.
struct TESSARON_API ResamplerInternals {
    SRC_STATE* monoState = nullptr;
    SRC_STATE* stereoState = nullptr;
    SRC_DATA request{};
    LinearConverterHistory monoHistory{constants::MONO};
    LinearConverterHistory stereoHistory{constants::STEREO};

    ResamplerInternals() = default;
    ~ResamplerInternals();
    ResamplerInternals(const ResamplerInternals&) = delete;
    ResamplerInternals& operator=(const ResamplerInternals&) = delete;
};

} // namespace tessaron
