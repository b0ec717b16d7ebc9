/*
 * Classifies a block in one pass: any sample beyond +-1 returns OverFullScale at once. Otherwise
 * the running maximum and minimum are tracked, and the length of the latest run of equal extreme
 * samples decides between FlatTop and NoClipping.
 */
#include "tessaron/dsp/ClippingDetector.h"

#include <cmath>

namespace tessaron {

ClippingDetector::Verdict ClippingDetector::process(const float* samples, unsigned int count) {
    float maximum = 0.0f;
    float minimum = 0.0f;
    unsigned int run = 0;
    unsigned int recordedRun = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const float x = samples[i];
        if (x == 0.0f) {
            continue;
        }
        if (std::fabs(x) > 1.0f) {
            return OverFullScale;
        }
        if (x > maximum) {
            maximum = x;
            run = 1;
            recordedRun = 1;
        } else if (x < minimum) {
            minimum = x;
            run = 1;
            recordedRun = 1;
        } else if (x == maximum || x == minimum) {
            // A nonzero sample equal to an extreme was preceded by the sample that set it.
            if (i > 0 && x == samples[i - 1]) {
                // run 0 marks a broken run, so a new match counts its predecessor too: 0.9, 0.5,
                // 0.9, 0.9 gives runs 1, none, 0, 2.
                run = run == 0 ? 2 : run + 1;
                recordedRun = run;
            } else {
                run = 0;
            }
        }
    }
    return recordedRun >= 3 ? FlatTop : NoClipping;
}

} // namespace tessaron
