/*
 * Meters a mono input block by block. Each consume call computes the block's peak and RMS, stores
 * them in dB and as linear readings in a ring of windowSize entries, and publishes the ring's mean
 * to four atomic readings. The window length in blocks follows from the smoothing duration, the
 * sample rate and the block length, so a window is built only once setBusFormat has supplied a
 * format. setSmoothingDurationMs and setBusFormat both rebuild the window and reset every reading
 * to silence.
 */
#include "tessaron/nodes/analysis/VUMeterNode.h"

#include "tessaron/audio/Decibels.h"
#include "tessaron/audio/Levels.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/nodes/NodeSupport.h"

#include <cmath>
#include <limits>
#include <string>

namespace tessaron {

namespace {

namespace key = description::key;

constexpr float defaultSmoothingMs = 100.0f;
constexpr float silenceDB = -160.0f;

// The linear reading of each whole decibel from 0 down to -59 dB.
constexpr float levelByWholeDecibel[60] = {
    1.0f,           0.7935222f,     0.6296585f,     0.49961618f,    0.3964162f,     0.31451964f,   0.24953039f,
    0.19795927f,    0.15703705f,    0.12456586f,    0.09880133f,    0.078359134f,   0.06214049f,   0.049273457f,
    0.039065983f,   0.030968882f,   0.024546294f,   0.019452333f,   0.015412516f,   0.012209028f,  0.009669022f,
    0.0076553435f,  0.006059162f,   0.0047941254f,  0.003791716f,   0.002997579f,   0.0023685878f, 0.0018705304f,
    0.0014762672f,  0.0011642746f,  0.00091747654f, 0.0007223347f,  0.00056811166f, 0.00044629426f, 0.00035013244f,
    0.00027427683f, 0.00021448765f, 0.00016740481f, 0.00013036636f, 0.00010126425f, 7.842899e-05f, 6.0539198e-05f,
    4.6548932e-05f, 3.5631045e-05f, 2.7131438e-05f, 2.053311e-05f,  1.5427697e-05f, 1.1492878e-05f, 8.474372e-06f,
    6.171754e-06f,  4.4271587e-06f, 3.1164334e-06f, 2.1419944e-06f, 1.4272898e-06f, 9.123283e-07f, 5.5020297e-07f,
    3.043014e-07f,  1.4611898e-07f, 5.352427e-08f,  9.392064e-09f};

// Maps a dB value to the table entry of its whole-dB part, truncated toward zero: -12.7 dB
// truncates to -12 and reads index 12, and -0.5 dB reads index 0. Values at or below -60 give 0
// and values at or above 0 give 1, so the index stays within 0..59.
float linearReading(float dB) {
    if (dB <= -60.0f) {
        return 0.0f;
    }
    if (dB >= 0.0f) {
        return 1.0f;
    }
    return levelByWholeDecibel[static_cast<int>(-std::trunc(dB))];
}

// Blocks in the window: at least 1 (also for a negative or NaN size), at most maxWindowSize.
unsigned int windowBlocks(unsigned int rate, float ms, unsigned int frames) {
    // blocks = rate * ms / 1000 / frames, rounded: 48000 Hz, 100 ms and 480 frames give 10, and
    // 512 frames give 9.375, which rounds to 9.
    const float blocks = std::roundf(static_cast<float>(rate) * ms / 1000.0f / static_cast<float>(frames));
    // Written as a negated >= so that NaN, which fails every comparison, also lands here.
    if (!(blocks >= 1.0f)) {
        return 1;
    }
    return blocks >= static_cast<float>(VUMeterNode::maxWindowSize) ? VUMeterNode::maxWindowSize
                                                                     : static_cast<unsigned int>(blocks);
}

TSAnyMap readingProperty(const char* text, const char* unit, const std::atomic<float>& reading) {
    TSAnyMap property{{key::type, TSAny(description::type::floating)},
                      {key::description, TSAny(text)},
                      {key::getter, TSAny(TSAny::Getter([&reading] { return TSAny(reading.load()); }))}};
    if (unit != nullptr) {
        property.set(key::unit, TSAny(unit));
    }
    return property;
}

} // namespace

VUMeterNode::VUMeterNode() : VUMeterNode(TSAnyMap()) {}

VUMeterNode::VUMeterNode(const TSAnyMap& configuration) {
    type = "VUMeterNode";
    setSmoothingDurationMs(defaultSmoothingMs);
    for (const auto& [name, value] : configuration) {
        if (name == "smoothingDurationMs") {
            setSmoothingDurationMs(requireFiniteNumber<float>(name, value));
        } else {
            // Unknown keys are logged and skipped, and construction continues.
            Logger::error("[VUMeterNode] Unknown parameter: " + logSafe(name));
        }
    }
    registerProperties();
}

VUMeterNode::~VUMeterNode() = default;

void VUMeterNode::registerProperties() {
    registerProperty("smoothingDurationMs",
                     TSAnyMap{{key::type, TSAny(description::type::floating)},
                              {key::description, TSAny("Window duration on which to average the current levels.")},
                              {key::unit, TSAny(description::unit::milliseconds)},
                              {key::min, TSAny(0.0f)},
                              {key::max, TSAny(std::numeric_limits<float>::max())},
                              {key::getter, TSAny(TSAny::Getter([this] { return TSAny(getSmoothingDurationMs()); }))},
                              {key::setter, TSAny(TSAny::Setter([this](const TSAny& value) {
                                   // Only the stored duration changes here; the window keeps its
                                   // size until setSmoothingDurationMs or setBusFormat rebuilds
                                   // it.
                                   storeDuration(TSAny::convert<float>(value));
                               }))}});
    registerProperty("level", readingProperty("The last buffers RMS value as amplitude", nullptr, level));
    registerProperty("levelDBFS", readingProperty("The last buffers RMS value as dBFS.", description::unit::decibels,
                                                  levelDBFS));
    registerProperty("peak", readingProperty("The last buffers peak value as amplitude.", nullptr, peak));
    registerProperty("peakDBFS",
                     readingProperty("The last buffers peak value as dBFS.", description::unit::decibels, peakDBFS));
}

NodeTypeInfo VUMeterNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "VUMeter", "VU Meter",
        "Analyzes the audio and returns the RMS power of the signal per buffer. It only accepts mono buffers.",
        {category::analysis, category::utility});
}

void VUMeterNode::storeDuration(float ms) {
    // A remote client could otherwise send a NaN or infinite window.
    smoothingDurationMs.store(std::isfinite(ms) ? ms : defaultSmoothingMs);
}

void VUMeterNode::setSmoothingDurationMs(float ms) {
    storeDuration(ms);
    rebuildWindow();
}

void VUMeterNode::rebuildWindow() {
    // Without a rate or block length, windowBlocks would divide by zero, so the current window is
    // left as it is.
    if (sampleRate == 0 || framesPerBlock == 0) {
        return;
    }
    windowSize = windowBlocks(sampleRate, smoothingDurationMs.load(), framesPerBlock);
    // Resetting writeIndex and the readings keeps the ring index inside the new size and drops
    // averages taken over the old window.
    writeIndex = 0;
    level.store(0.0f);
    levelDBFS.store(silenceDB);
    peak.store(0.0f);
    peakDBFS.store(silenceDB);
    window.assign(windowSize, Entry{0.0f, silenceDB, 0.0f, silenceDB});
}

bool VUMeterNode::setBusFormat(AudioBusFormat& input) {
    // Only mono is accepted, because consume reads channel 0 alone.
    if (input.numberOfChannels != 1) {
        Logger::error("[VUMeterNode] The meter takes 1 channel (mono); refused " + input.toString());
        return false;
    }
    sampleRate = input.sampleRate;
    framesPerBlock = input.numberOfFrames;
    rebuildWindow();
    return true;
}

bool VUMeterNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    // A new block length passes only if it gives the same window count: at 48000 Hz and 100 ms,
    // 480 frames (10 blocks) matches a 10-block window, but 512 frames (9) is refused. Before any
    // format is set, any length passes.
    return sampleRate == 0 || windowBlocks(sampleRate, smoothingDurationMs.load(), numberOfFrames) == windowSize;
}

bool VUMeterNode::consume(AudioBus& input) {
    // With no window there is nowhere to store the block, so it is reported as consumed without
    // updating the readings.
    if (window.empty()) {
        return true;
    }
    const AudioBuffer<float>* buffer = input.getBuffer();
    float blockPeak = 0.0f;
    float blockRms = 0.0f;
    // A bus without a buffer counts as a silent block, and both levels stay 0.
    if (buffer != nullptr) {
        const float* samples = buffer->getReadPointer(0);
        const unsigned int frames = buffer->getNumberOfFrames();
        blockPeak = peakLevel(samples, frames);
        blockRms = rmsLevel(samples, frames);
    }
    // The newest block overwrites the oldest entry of the ring.
    Entry& entry = window[writeIndex];
    entry.rmsDB = powerToDB(blockRms);
    entry.rms = linearReading(entry.rmsDB);
    entry.peakDB = powerToDB(blockPeak);
    entry.peak = linearReading(entry.peakDB);

    const float size = static_cast<float>(windowSize);
    Entry sum{0.0f, 0.0f, 0.0f, 0.0f};
    // A plain mean over all windowSize entries, including the silence entries written by
    // rebuildWindow, so the readings climb gradually during the first windowSize blocks after a
    // rebuild.
    for (const Entry& e : window) {
        sum.rms += e.rms / size;
        sum.rmsDB += e.rmsDB / size;
        sum.peak += e.peak / size;
        sum.peakDB += e.peakDB / size;
    }
    // The index advances after the sum, modulo windowSize, which windowBlocks keeps at 1 or more.
    writeIndex = (writeIndex + 1) % windowSize;
    level.store(sum.rms);
    levelDBFS.store(sum.rmsDB);
    peak.store(sum.peak);
    peakDBFS.store(sum.peakDB);
    return true;
}

} // namespace tessaron
