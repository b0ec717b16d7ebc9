#pragma once

#include "tessaron/core/Export.h"

#include <samplerate.h>

#include <vector>

namespace tessaron {

// Runs requests on one libsamplerate linear converter state and keeps the last input frame that
// state consumed. libsamplerate 0.2's linear converter, handed exactly one input frame, reads
// the frame before data_in (outside the caller's array) and outputs it; such a request is
// therefore run on a copy with the real previous frame in front (on a fresh state, the frame
// itself, which is where the converter starts).
//
// Allocates at construction only; used by the one thread that uses the state.
class TESSARON_API LinearConverterHistory {
public:
    explicit LinearConverterHistory(unsigned int numberOfChannels);

    // src_process on state with request; answers its result. request keeps its own data_in.
    int process(SRC_STATE* state, SRC_DATA& request);
    // Call together with src_reset: the next request starts a fresh signal.
    void reset() { hasPreviousFrame = false; }

private:
    unsigned int numberOfChannels;
    // Previous frame, then the single frame of the current request.
    std::vector<float> frames;
    bool hasPreviousFrame = false;
};

} // namespace tessaron
