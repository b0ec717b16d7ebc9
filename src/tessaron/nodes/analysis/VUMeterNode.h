#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <atomic>
#include <vector>

namespace tessaron {

// A mono sink that measures its input: the read-only properties "level" and "peak" (linear,
// from a table in whole decibels: 1 at 0 dB, 0 at -60 dB and below) and "levelDBFS" and
// "peakDBFS" (10 log10 of the block's RMS and peak amplitude, -160 for silence), each the plain
// mean of the last window-size blocks' readings. The window holds the blocks of
// "smoothingDurationMs" (100 ms unless configured; a non-finite value counts as 100), at least 1
// and at most 65536 of them; it is sized at format negotiation, which also resets the readings,
// so a duration set through the property applies from the next negotiation. Configuration:
// "smoothingDurationMs"; other keys are logged as unknown and skipped. An unconnected input reads
// as silence of the negotiated block size.
//
// Threads: the readings are atomics any thread may read; consume and negotiation run on the thread
// that processes the graph. setSmoothingDurationMs resizes the window at once and must not be
// called while the graph runs; the property setter only stores the duration.
class TESSARON_API VUMeterNode : public SingleBusAudioSinkNode {
public:
    static constexpr unsigned int maxWindowSize = 65536;

    VUMeterNode();
    explicit VUMeterNode(const TSAnyMap& configuration);
    ~VUMeterNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setSmoothingDurationMs(float ms);
    float getSmoothingDurationMs() const { return smoothingDurationMs.load(); }
    unsigned int getWindowSize() const { return windowSize; }

    float getLevel() const { return level.load(); }
    float getLevelDBFS() const { return levelDBFS.load(); }
    float getPeak() const { return peak.load(); }
    float getPeakDBFS() const { return peakDBFS.load(); }

    using SingleBusAudioSinkNode::consume;
    using SingleBusAudioSinkNode::setBusFormats;
    // Mono only (an unknown channel count is refused too); resizes the window and resets the
    // readings.
    bool setBusFormat(AudioBusFormat& input) override;
    // The window counts blocks: a length that would change its size has the graph negotiate
    // again, which starts the meter over.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Audio thread: no allocation, no lock. Always true.
    bool consume(AudioBus& input) override;

private:
    struct Entry {
        float rms;
        float rmsDB;
        float peak;
        float peakDB;
    };

    void storeDuration(float ms);
    void rebuildWindow();
    void registerProperties();

    std::atomic<float> level{0.0f};
    std::atomic<float> levelDBFS{0.0f};
    std::atomic<float> peak{0.0f};
    std::atomic<float> peakDBFS{0.0f};
    std::atomic<float> smoothingDurationMs{100.0f};
    // Thread that processes the graph only.
    std::vector<Entry> window;
    unsigned int writeIndex = 0;
    unsigned int windowSize = 1;
    unsigned int sampleRate = 0;
    unsigned int framesPerBlock = 0;
};

} // namespace tessaron
