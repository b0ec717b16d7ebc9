/*
 * Wraps src_process so that a single-frame request runs on an internal copy holding the previous
 * frame and then the current one. After each successful call it records the last input frame the
 * converter consumed.
 */
#include "tessaron/audio/LinearConverterHistory.h"

#include <algorithm>

namespace tessaron {

LinearConverterHistory::LinearConverterHistory(unsigned int numberOfChannels)
    : numberOfChannels(numberOfChannels), frames(2 * std::size_t{numberOfChannels}) {}

int LinearConverterHistory::process(SRC_STATE* state, SRC_DATA& request) {
    const float* input = request.data_in;
    float* previous = frames.data();
    float* current = previous + numberOfChannels;
    int result = 0;
    if (request.input_frames == 1 && input != nullptr) {
        std::copy(input, input + numberOfChannels, current);
        if (!hasPreviousFrame) {
            std::copy(input, input + numberOfChannels, previous);
        }
        request.data_in = current;
        result = src_process(state, &request);
        request.data_in = input;
    } else {
        result = src_process(state, &request);
    }
    if (result == 0 && request.input_frames_used > 0) {
        // input_frames_used counts frames, so the last consumed frame starts (used - 1)
        // channel-widths in; with 2 channels and 3 frames used, that is sample 4.
        const float* last = input + (request.input_frames_used - 1) * static_cast<long>(numberOfChannels);
        std::copy(last, last + numberOfChannels, previous);
        hasPreviousFrame = true;
    }
    return result;
}

} // namespace tessaron
