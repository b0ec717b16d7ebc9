/*
 * Stores the ClippingDetector verdict of each mono block in an atomic that the host can poll.
 */
#include "tessaron/nodes/dynamics/ClippingDetectorNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

ClippingDetectorNode::ClippingDetectorNode() = default;

ClippingDetectorNode::~ClippingDetectorNode() = default;

NodeTypeInfo ClippingDetectorNode::getNodeTypeInfo() {
    return nodes::builtInNodeType(
        "ClippingDetector", "Clipping Detector",
        "Analyzes the audio and returns whether it was clipping in the last buffer. Accepts mono buffers.",
        {category::audioProcessing});
}

// Only the channel count is checked; the rate and block size pass as negotiated.
bool ClippingDetectorNode::setBusFormat(AudioBusFormat& input) { return input.numberOfChannels == 1; }

bool ClippingDetectorNode::consume(AudioBus& input) {
    const AudioBuffer<float>* buffer = input.getBuffer();
    if (buffer == nullptr) {
        // A missing buffer replaces the previous verdict with NoClipping instead of keeping it.
        result.store(ClippingDetector::NoClipping);
        return true;
    }
    result.store(ClippingDetector::process(buffer->getReadPointer(0), buffer->getNumberOfFrames()));
    return true;
}

} // namespace tessaron
