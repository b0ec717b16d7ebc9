#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/CallbackSlot.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/InPlaceEventData.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/dsp/VoiceActivityDetector.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace tessaron {

// Runs a VoiceActivityDetector on channel 0 of its input and reports what it finds: the event
// "start" (no data) when the status goes from no voice to voice, the event "end" ({"start",
// "end"}: the frame positions of the block that started the voice and of the block in which it
// ended) when it goes from voice or hangover to no voice, and the host's callback with the status
// of every block (before the block's event: a listener may have the node destroyed once the
// event has ended, through EventEmitter::runAfterEmissions). Properties "hangoverDuration",
// "gainTriggerThreshold" and "triggerDuration" (also configuration keys for hosts that construct
// the node in code; other keys are ignored) start at 1.2 s, 0.2 and 0 s whatever their
// descriptions' defaults say. Frame positions count every frame consumed since construction and
// wrap at 2^32. An unconnected input reads as silence of the negotiated block size.
//
// Threads: consume, the events and the callback run on the audio thread, so listeners and the
// callback must not block. The parameters, the enabled flag and the status are atomics. The
// callback may be replaced at any time: a call already running the old one may still finish
// after setVoiceActivityCallback returns, so whatever the old callback captures must outlive it.
class TESSARON_API VoiceActivityDetectorNode : public SingleBusAudioSinkNode {
public:
    using Callback = std::function<void(VoiceActivityDetector::Status)>;

    VoiceActivityDetectorNode();
    explicit VoiceActivityDetectorNode(const TSAnyMap& configuration);
    ~VoiceActivityDetectorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    void setHangoverDuration(float seconds) { detector.setHangoverDuration(seconds); }
    float getHangoverDuration() const { return detector.getHangoverDuration(); }
    void setGainTriggerThreshold(float level) { detector.setGainTriggerThreshold(level); }
    float getGainTriggerThreshold() const { return detector.getGainTriggerThreshold(); }
    void setTriggerDuration(float seconds) { detector.setTriggerDuration(seconds); }
    float getTriggerDuration() const { return detector.getTriggerDuration(); }

    bool getIsEnabled() const { return isEnabled.load(); }
    void setIsEnabled(bool value) { isEnabled.store(value); }
    VoiceActivityDetector::Status getStatus() const { return status.load(); }
    // An empty callable removes the callback.
    void setVoiceActivityCallback(Callback callback) { voiceActivityCallback.set(std::move(callback)); }

    using SingleBusAudioSinkNode::consume;
    using SingleBusAudioSinkNode::setBusFormats;
    // Any format; keeps its block size for an unconnected input.
    bool setBusFormat(AudioBusFormat& input) override;
    // Detects over the new length while the bus carries no buffer.
    bool acceptBlockLength(std::uint32_t numberOfFrames) override;
    // Audio thread: nothing allocated (the events' data is kept and rewritten in place), no lock.
    // False while disabled (nothing detected or reported, the frame position still advances).
    bool consume(AudioBus& input) override;

private:
    void registerProperties();

    VoiceActivityDetector detector;
    std::atomic<VoiceActivityDetector::Status> status{VoiceActivityDetector::NoVoice};
    CallbackSlot<VoiceActivityDetector::Status> voiceActivityCallback;
    std::atomic<bool> isEnabled{true};
    // Audio thread (and negotiation, on the same thread) only.
    std::uint32_t frameCounter = 0;
    std::uint32_t startFrame = 0;
    AudioBusFormat negotiatedFormat;
    // The events' data: "start" none, "end" {"start", "end"}.
    const TSAny noData;
    InPlaceEventData endData{"start", "end"};
};

} // namespace tessaron
