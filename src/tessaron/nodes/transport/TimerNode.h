#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// Emits "tick" by the audio clock: it counts the frames passing through its input and ticks in
// the first block that completes startDelay + interval milliseconds of audio, then every interval
// after that (the delay stays in the threshold, so it delays only the first tick). At most one
// tick per block; an interval shorter than a block ticks every block and the surplus stays
// counted. With fireOnStart, each negotiation preloads one interval, so the first tick comes as
// soon as the delay has passed; otherwise the count goes on across stops and starts.
//
// Configuration and properties: "interval" and "startDelay" (milliseconds, unsigned; stored
// unchecked), "fireOnStart" (bool), "eventData" (any value, sent unchanged as every tick's data;
// configuration only). Unknown configuration keys are logged and skipped.
//
// Threads: "tick" is emitted on the audio thread, so its listeners (and the actions data
// connections call) run there. The settings are atomics the audio thread reads once per block;
// eventData is fixed at construction.
class TESSARON_API TimerNode : public SingleBusAudioSinkNode {
public:
    // Throws the conversions' exceptions for a mistyped known key.
    explicit TimerNode(const TSAnyMap& configuration = TSAnyMap());
    ~TimerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    std::uint32_t getInterval() const;
    void setInterval(std::uint32_t milliseconds);
    std::uint32_t getStartDelay() const;
    void setStartDelay(std::uint32_t milliseconds);
    bool getFireOnStart() const;
    void setFireOnStart(bool fire);
    const TSAny& getEventData() const;

    // Never refuses.
    bool setBusFormat(AudioBusFormat& input) override;
    // Runs on the audio thread: no allocation, no lock, until a tick's listeners run.
    bool consume(AudioBus& input) override;
    using SingleBusAudioSinkNode::consume;

private:
    std::atomic<std::uint32_t> interval{1000};
    std::atomic<std::uint32_t> startDelay{0};
    std::atomic<bool> fireOnStart{false};
    // Audio thread only. 64 bits, as the frame thresholds: 96 kHz x 60000 ms passes 2^32.
    std::uint64_t elapsedFrames = 0;
    TSAny eventData;
};

} // namespace tessaron
