/*
 * Connects a VoiceActivityDetector to the graph as a sink. Configuration keys and the float
 * properties go straight to the detector's setters. Negotiation only records the format, so that a
 * block with no buffer still has a length and a rate. Each consume advances the frame position,
 * runs the detector, publishes the status, calls the host's callback and then emits "start" or
 * "end" when the status crosses to or from no voice; startFrame carries the position of a "start"
 * forward to the "end" that follows it.
 */
#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/nodes/FloatProperty.h"
#include "tessaron/nodes/NodeSupport.h"

#include <string>

namespace tessaron {

VoiceActivityDetectorNode::VoiceActivityDetectorNode() {
    type = "VoiceActivityDetectorNode";
    registerProperties();
}

VoiceActivityDetectorNode::VoiceActivityDetectorNode(const TSAnyMap& configuration) : VoiceActivityDetectorNode() {
    // Each known key is read as a finite float before it reaches its setter. Any other key matches
    // no branch and has no effect.
    for (const auto& [key, value] : configuration) {
        if (key == "hangoverDuration") {
            setHangoverDuration(requireFiniteNumber<float>(key, value));
        } else if (key == "triggerDuration") {
            setTriggerDuration(requireFiniteNumber<float>(key, value));
        } else if (key == "gainTriggerThreshold") {
            setGainTriggerThreshold(requireFiniteNumber<float>(key, value));
        }
    }
}

VoiceActivityDetectorNode::~VoiceActivityDetectorNode() = default;

void VoiceActivityDetectorNode::registerProperties() {
    registerFloatProperty(
        *this, "hangoverDuration",
        "Hangover duration in seconds. The time after the last detected voice activity when the VAD is still active.",
        {0.0f, 5.0f, 0.2f}, [this] { return getHangoverDuration(); },
        [this](float value) { setHangoverDuration(value); });
    registerFloatProperty(
        *this, "gainTriggerThreshold", "The audio level trigger amount for the VAD.", {0.0f, 1.0f, 0.5f},
        [this] { return getGainTriggerThreshold(); }, [this](float value) { setGainTriggerThreshold(value); });
    registerFloatProperty(
        *this, "triggerDuration",
        "The duration of the VAD trigger. The time after the first detected voice activity when the VAD is still "
        "active.",
        {0.0f, 1.0f, 0.1f}, [this] { return getTriggerDuration(); }, [this](float value) { setTriggerDuration(value); });
}

NodeTypeInfo VoiceActivityDetectorNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("VoiceActivityDetector", "Voice Activity Detector",
                                  "Analyzes the incoming audio and checks whether there was any voice activity.",
                                  {category::voice});
}

bool VoiceActivityDetectorNode::setBusFormat(AudioBusFormat& input) {
    negotiatedFormat = input;
    return true;
}

bool VoiceActivityDetectorNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    negotiatedFormat.numberOfFrames = numberOfFrames;
    return true;
}

bool VoiceActivityDetectorNode::consume(AudioBus& input) {
    const AudioBuffer<float>* buffer = input.getBuffer();
    // An unconnected bus has no buffer, so the negotiated block size keeps the position and the
    // detector's timing moving as they would over silence.
    const unsigned int frames = buffer != nullptr ? buffer->getNumberOfFrames() : negotiatedFormat.numberOfFrames;
    // The position of the block's first frame, taken before the counter moves. With 480-frame
    // blocks, the third block is at 960.
    const std::uint32_t position = frameCounter;
    frameCounter += frames;  // wraps at 2^32
    // The counter has already moved, so positions stay in step with the frames consumed even while
    // the node is disabled.
    if (!isEnabled.load()) {
        return false;
    }
    // Read before process, so that the comparison below is between the last block's status and
    // this block's status.
    const VoiceActivityDetector::Status previous = status.load();
    const VoiceActivityDetector::Status current =
        buffer != nullptr ? detector.process(*buffer) : detector.process(nullptr, frames, negotiatedFormat.sampleRate);
    status.store(current);
    voiceActivityCallback.call(current);
    // The events come last: once one has ended, a listener may have had this node's owner
    // destroyed (runAfterEmissions).
    if (previous == VoiceActivityDetector::NoVoice && current == VoiceActivityDetector::Voice) {
        // Kept until the matching "end", which reports it as its "start".
        startFrame = position;
        emitEvent("start", noData);
    } else if (previous != VoiceActivityDetector::NoVoice && current == VoiceActivityDetector::NoVoice) {
        // When the kept data can be held, its two scalars are rewritten in place. Otherwise a new
        // map carries the same two positions.
        if (const InPlaceEventData::Hold held(endData); held) {
            held.entry(0).setScalar(startFrame);
            held.entry(1).setScalar(position);
            emitEvent("end", held.data());
        } else {
            emitEvent("end", TSAny(TSAnyMap{{"start", TSAny(startFrame)}, {"end", TSAny(position)}}));
        }
    }
    return true;
}

} // namespace tessaron
