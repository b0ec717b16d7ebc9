#include "tessaron/dsp/ClippingDetector.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tessaron {
namespace {

TEST(ClippingDetector, ClassifiesEachBlockByItsRunningExtremes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        ClippingDetector::Verdict verdict;
    };
    const std::vector<Case> cases = {
        {{0.5f, 1.2f, 0.5f}, ClippingDetector::OverFullScale},
        {{-1.0001f}, ClippingDetector::OverFullScale},
        {{1.0f, 1.0f, 1.0f}, ClippingDetector::FlatTop},  // exactly full scale is an extreme, not over it
        {{-0.7f, -0.7f, -0.7f, -0.1f}, ClippingDetector::FlatTop},
        {{-0.7f, -0.7f, -0.7f, 0.1f}, ClippingDetector::NoClipping},  // 0.1 is a new maximum
        {{0.9f, 0.9f, 0.9f, 0.95f}, ClippingDetector::NoClipping},
        {{0.9f, 0.9f, 0.0f, 0.9f, 0.9f}, ClippingDetector::NoClipping},  // the zero restarts the run at 2
        {{0.9f, 0.9f, 0.9f, 0.9f}, ClippingDetector::FlatTop},
        {{0.6f, 0.8f, 0.8f}, ClippingDetector::NoClipping},
        {{0.0f, 0.0f, 0.0f, 0.0f}, ClippingDetector::NoClipping},
        {{}, ClippingDetector::NoClipping},
        {{0.5f, 0.5f, nan, 0.5f}, ClippingDetector::NoClipping},  // NaN breaks the equality
        {{0.3f, 0.3f, 0.3f, 2.0f}, ClippingDetector::OverFullScale},  // over full scale wins
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(ClippingDetector::process(c.samples.data(), static_cast<unsigned int>(c.samples.size())), c.verdict)
            << "case " << i;
    }
}

} // namespace
} // namespace tessaron
