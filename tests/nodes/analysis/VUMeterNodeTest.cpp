#include "tessaron/nodes/analysis/VUMeterNode.h"

#include "tessaron/audio/AudioBus.h"
#include "tessaron/graph/AudioGraph.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/PlanarBlock.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

[[maybe_unused]] const auto* const vUMeterNodeTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

using test::PlanarBlock;

float meterValue(Node& node, const std::string& key) { return TSAny::convert<float>(node.getValue(key).value()); }

bool negotiate(VUMeterNode& meter, unsigned int rate, unsigned int frames) {
    AudioBusFormat format(rate, 1, frames);
    return meter.setBusFormat(format);
}

struct Readings {
    float level;
    float levelDBFS;
    float peak;
    float peakDBFS;
};

Readings consume(VUMeterNode& meter, PlanarBlock& block) {
    AudioBus bus(&block.buffer);
    EXPECT_TRUE(meter.consume(bus));
    return {meter.getLevel(), meter.getLevelDBFS(), meter.getPeak(), meter.getPeakDBFS()};
}

// Blocks in the window: the duration's blocks rounded half away from zero, at least 1 and at
// most 65536, whatever a configuration or a remote client sends.
TEST(VUMeterNode, SizesItsWindowFromTheDurationAndTheNegotiatedBlocks) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        unsigned int rate;
        unsigned int frames;
        float ms;
        unsigned int window;
    };
    const std::vector<Case> cases = {
        {48000, 480, 100.0f, 10},  {44100, 512, 100.0f, 9},  // 8.61
        {48000, 480, 0.0f, 1},     {48000, 480, -250.0f, 1},
        {48000, 480, 105.0f, 11},  // 10.5 rounds away from zero
        {48000, 1, 1e30f, 65536},  {48000, 1, std::numeric_limits<float>::max(), 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.frames) + " " + std::to_string(c.ms) + " ms");
        VUMeterNode meter(TSAnyMap{{"smoothingDurationMs", TSAny(c.ms)}});
        ASSERT_TRUE(negotiate(meter, c.rate, c.frames));
        EXPECT_EQ(meter.getWindowSize(), c.window);

        // Through the property: stored now, applied at the next negotiation.
        VUMeterNode remote;
        ASSERT_TRUE(negotiate(remote, 48000, 48000));
        ASSERT_TRUE(remote.setValue("smoothingDurationMs", TSAny(c.ms)).isSuccess());
        EXPECT_EQ(remote.getWindowSize(), 1u);
        ASSERT_TRUE(negotiate(remote, c.rate, c.frames));
        EXPECT_EQ(remote.getWindowSize(), c.window);
    }
    // Non-finite durations are refused from outside; a host's own call falls back to 100 ms.
    for (const float bad : {nan, inf, -inf}) {
        EXPECT_THROW(VUMeterNode(TSAnyMap{{"smoothingDurationMs", TSAny(bad)}}), std::invalid_argument);
        VUMeterNode meter;
        meter.setSmoothingDurationMs(bad);
        EXPECT_EQ(meter.getSmoothingDurationMs(), 100.0f);
    }
}

// A full-scale square wave over a window of 10 blocks: the readings climb by a tenth per block
// to 1 and 0 dB, then fall the same way once silence comes.
TEST(VUMeterNode, ReadingsAreMeansOverTheWindow) {
    VUMeterNode meter;
    EXPECT_EQ(meter.getLevel(), 0.0f);
    EXPECT_EQ(meter.getLevelDBFS(), 0.0f);
    PlanarBlock square(1, 480);
    for (unsigned int f = 0; f < 480; ++f) {
        square.samples[0][f] = f % 2 == 0 ? 1.0f : -1.0f;
    }
    consume(meter, square);  // no window before negotiation: nothing read
    EXPECT_EQ(meter.getPeak(), 0.0f);

    ASSERT_TRUE(negotiate(meter, 48000, 480));
    EXPECT_EQ(meter.getLevelDBFS(), -160.0f);
    for (int k = 1; k <= 12; ++k) {
        const Readings r = consume(meter, square);
        const float share = static_cast<float>(std::min(k, 10)) / 10.0f;
        EXPECT_NEAR(r.level, share, 1e-6) << k;
        EXPECT_NEAR(r.peak, share, 1e-6) << k;
        EXPECT_NEAR(r.levelDBFS, -160.0f * (1.0f - share), 1e-3) << k;
        EXPECT_NEAR(r.peakDBFS, -160.0f * (1.0f - share), 1e-3) << k;
    }
    PlanarBlock silence(1, 480);
    silence.fillConstant(0.0f);
    for (int k = 1; k <= 10; ++k) {
        const Readings r = consume(meter, silence);
        EXPECT_NEAR(r.level, 1.0f - static_cast<float>(k) / 10.0f, 1e-6) << k;
        EXPECT_NEAR(r.peakDBFS, -16.0f * static_cast<float>(k), 1e-3) << k;
    }
    EXPECT_EQ(meterValue(meter, "level"), 0.0f);
    EXPECT_EQ(meterValue(meter, "levelDBFS"), -160.0f);
}

// Decibels are 10 log10 of the amplitude; the linear readings come from whole decibels, 0 at
// -60 dB and below.
TEST(VUMeterNode, ReadsDecibelsAndTheirLinearTableValues) {
    struct Case {
        float amplitude;
        float dB;
        float linear;
    };
    const std::vector<Case> cases = {
        {0.5f, -3.0103f, 0.49961618f},
        {1.0f, 0.0f, 1.0f},
        {0.89f, -0.5061f, 1.0f},      // -0.5 dB truncates to 0
        {0.053703f, -12.7f, 0.06214049f},  // -12.7 dB reads the value for -12
        {1.01e-6f, -59.957f, 9.392064e-09f},
        {1e-6f, -60.0f, 0.0f},
        {1e-7f, -70.0f, 0.0f},
        {0.0f, -160.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        VUMeterNode meter(TSAnyMap{{"smoothingDurationMs", TSAny(0.0f)}});
        ASSERT_TRUE(negotiate(meter, 48000, 64));
        PlanarBlock block(1, 64);
        block.fillConstant(c.amplitude);
        const Readings r = consume(meter, block);
        EXPECT_NEAR(r.levelDBFS, c.dB, 1e-3);
        EXPECT_NEAR(r.peakDBFS, c.dB, 1e-3);
        EXPECT_FLOAT_EQ(r.level, c.linear);
        EXPECT_FLOAT_EQ(r.peak, c.linear);
    }
}

TEST(VUMeterNode, TakesMonoOnlyLogsUnknownKeysAndDescribesReadOnlyReadings) {
    test::CapturingLogDestination log;
    VUMeterNode meter(TSAnyMap{{"smoothingDurationMs", TSAny(50)}, {"foo", TSAny(1)}});
    EXPECT_TRUE(log.contains("[VUMeterNode] Unknown parameter: foo"));
    EXPECT_EQ(meter.getType(), "VUMeterNode");
    EXPECT_EQ(meter.getSmoothingDurationMs(), 50.0f);
    ASSERT_TRUE(negotiate(meter, 48000, 480));
    EXPECT_EQ(meter.getWindowSize(), 5u);
    for (const unsigned int channels : {0u, 2u}) {
        test::CapturingLogDestination refusal(LogLevel::Error);
        AudioBusFormat format(48000, channels, 480);
        EXPECT_FALSE(meter.setBusFormat(format)) << channels;
        EXPECT_EQ(refusal.messages(), std::vector<std::string>{"[VUMeterNode] The meter takes 1 channel (mono); refused " +
                                                               format.toString()});
    }

    const TSAnyMap properties = test::mapOf(meter.callAction("getProperties", {}).value());
    const TSAnyMap smoothing = test::mapOf(properties.at("smoothingDurationMs"));
    EXPECT_EQ(TSAny::convert<std::string>(smoothing.at("unit")), "ms");
    EXPECT_EQ(TSAny::convert<float>(smoothing.at("max")), std::numeric_limits<float>::max());
    EXPECT_FALSE(smoothing.hasKey("default"));
    EXPECT_EQ(TSAny::convert<std::string>(test::mapOf(properties.at("peakDBFS")).at("unit")), "dB");
    EXPECT_FALSE(test::mapOf(properties.at("peak")).hasKey("unit"));
    for (const char* reading : {"level", "levelDBFS", "peak", "peakDBFS"}) {
        const Result<void> written = meter.setValue(reading, TSAny(0.5f));
        ASSERT_TRUE(written.isError()) << reading;
        EXPECT_EQ(written.error().message, std::string("Property `") + reading + "` is read-only.");
    }
}

// in (mono) -> meter: silence reads 0 and -160 dB from the first block; a stereo graph does not
// negotiate; an unconnected input reads as silence.
TEST(VUMeterNode, RunsInAGraphFromTheFirstBlock) {
    const auto graph = test::startGraph(R"({"nodes": [{"id": "vu", "type": "Tessaron.VUMeter",
        "config": {"smoothingDurationMs": 20}}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "vu"}]})");
    VUMeterNode& meter = test::nodeOf<VUMeterNode>(*graph, "vu");
    PlanarBlock input(1, 480);
    input.fillConstant(0.0f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_EQ(meterValue(meter, "level"), 0.0f);
    EXPECT_EQ(meterValue(meter, "levelDBFS"), -160.0f);
    EXPECT_EQ(meterValue(meter, "peakDBFS"), -160.0f);
    input.fillConstant(0.5f);
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    ASSERT_TRUE(graph->processBuffer(&input.buffer, nullptr));
    EXPECT_NEAR(meterValue(meter, "peakDBFS"), -3.0103f, 1e-3);
    PlanarBlock stereo(2, 480);
    EXPECT_FALSE(graph->processBuffer(&stereo.buffer, nullptr));

    AudioBus unconnected;
    EXPECT_TRUE(meter.consume(unconnected));
    EXPECT_NEAR(meter.getPeakDBFS(), (-3.0103f - 160.0f) / 2.0f, 1e-3);
}

// The numbers docs/nodes.md quotes: a sine of amplitude 0.5 reads 10 log10 of its RMS and peak
// (-4.52 and -3.01 dB, where 20 log10 would give -9.03 and -6.02) and the table's values for -4
// and -3 dB; every reading is 0 until the graph's first block, and the window starts as silence.
TEST(VUMeterNode, ASineReadsTenLog10OfItsAmplitudeAndClimbsOverTheFirstWindow) {
    const auto graph = test::startGraph(R"({"nodes": [{"id": "vu", "type": "Tessaron.VUMeter"}],
        "connections": [{"sourceNode": "inputNode", "destinationNode": "vu"}]})");
    VUMeterNode& meter = test::nodeOf<VUMeterNode>(*graph, "vu");
    for (const char* reading : {"level", "levelDBFS", "peak", "peakDBFS"}) {
        EXPECT_EQ(meterValue(meter, reading), 0.0f) << reading;
    }
    // 1 kHz at 48 kHz: ten whole periods a block, a sample at each crest.
    PlanarBlock sine(1, 480);
    for (unsigned int f = 0; f < 480; ++f) {
        sine.samples[0][f] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * f / 48.0));
    }
    ASSERT_TRUE(graph->processBuffer(&sine.buffer, nullptr));
    EXPECT_EQ(meter.getWindowSize(), 10u);  // 100 ms of 10 ms blocks
    EXPECT_NEAR(meterValue(meter, "levelDBFS"), (-4.515f - 9 * 160.0f) / 10, 1e-2);
    for (int block = 1; block < 10; ++block) {
        ASSERT_TRUE(graph->processBuffer(&sine.buffer, nullptr));
    }
    EXPECT_NEAR(meterValue(meter, "levelDBFS"), -4.515f, 1e-2);
    EXPECT_NEAR(meterValue(meter, "peakDBFS"), -3.0103f, 1e-3);
    EXPECT_FLOAT_EQ(meterValue(meter, "level"), 0.3964162f);
    EXPECT_FLOAT_EQ(meterValue(meter, "peak"), 0.49961618f);
}

} // namespace
} // namespace tessaron
