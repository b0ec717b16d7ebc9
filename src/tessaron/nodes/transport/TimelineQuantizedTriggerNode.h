#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tessaron {

// Starts a position signal on a musical boundary. Its input is a timeline's position signal;
// once armed by "play" it waits for the position to cross the next multiple of the quantization
// unit (quantization x a 4-beat bar at bpm), and from that very frame it puts out its own count
// 0, 1, 2, ... as a position signal that starts on the beat: channel 0 the count as a float,
// channel 1 what that float leaves out (PositionSignal.h); it reads its input the same way, so
// boundaries and the count are exact within 2^48 frames. Its other channels are silent. A new "play" restarts the count at the next boundary. With a retrigger quantization,
// the boundaries after a trigger are counted from the trigger itself, in steps of that spacing,
// until one passes unarmed.
//
// Values: "bpm" and "quantization" (set only). Action "play" answers true for a new arming, false
// when already armed. The configuration is not read.
//
// Threads: control calls (and "play" from any thread, a data connection on the audio thread too)
// write atomics only; blocks read them once.
class TESSARON_API TimelineQuantizedTriggerNode : public SingleBusAudioProcessorNode {
public:
    explicit TimelineQuantizedTriggerNode(const TSAnyMap& configuration = TSAnyMap());
    ~TimelineQuantizedTriggerNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setBpm(int bpm);
    // Bars between boundaries; refused (false, unchanged) when not above 0.
    bool setQuantization(double quantization);
    // 0 turns it off.
    void setRetriggerQuantization(double quantization);
    bool play();
    bool isArmed() const;
    // Milliseconds from the last position seen to the next boundary; 0 without a tempo or rate.
    double getTimeToNextTriggerMs() const;

    // "bpm" (int) and "quantization" (double, above 0); other keys go to the base.
    Result<void> setValue(const std::string& key, const TSAny& value) override;
    // "play" (parameters ignored); other names go to the base.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // One format on both sides.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

private:
    friend struct TimelineQuantizedTriggerNodeProbe;

    std::atomic<std::uint32_t> sampleRate{48000};
    std::atomic<std::uint32_t> numberOfChannels{2};
    std::atomic<std::int64_t> triggerCounter{0};
    std::atomic<std::int64_t> lastPosition{0};
    std::atomic<bool> triggered{false};
    std::atomic<bool> armed{false};
    std::atomic<std::int32_t> bpm{0};
    std::atomic<double> quantization{0.25};
    std::atomic<double> retriggerQuantization{0.0};
    std::atomic<bool> ownClock{false};
};

} // namespace tessaron
