/*
 * Copies each block reaching the sink into a planar buffer of its own, then runs the host's
 * callback. setBusFormat allocates storage for the negotiated format, acceptBlockLength points the
 * view at that same storage with a shorter length, and consume copies into that view.
 */
#include "tessaron/nodes/diagnostics/TapAudioNode.h"

#include <utility>

namespace tessaron {

TapAudioNode::TapAudioNode() = default;

TapAudioNode::~TapAudioNode() = default;

void TapAudioNode::setCallback(Callback newCallback) { callback.set(std::move(newCallback)); }

void TapAudioNode::clearCallback() { callback.clear(); }

const AudioBuffer<float>* TapAudioNode::getTappedBuffer() const { return tappedBuffer.get(); }

bool TapAudioNode::setBusFormat(AudioBusFormat& input) {
    // Both are dropped first, so an unset format leaves getTappedBuffer null until a set format
    // arrives.
    tappedBuffer.reset();
    storage.reset();
    if (!input.isSet()) {
        return true;  // the graph reports the unset format
    }
    storage = std::make_unique<buffer::AudioData<float>>(input.numberOfChannels, input.numberOfFrames);
    tappedBuffer = std::make_unique<AudioBuffer<float>>(input.numberOfChannels, input.numberOfFrames, false,
                                                        input.sampleRate, storage->getChannelPointers());
    return true;
}

bool TapAudioNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    // With 512 frames negotiated, a 256-frame block only rebinds the view; a 1024-frame block is
    // refused.
    if (!tappedBuffer || numberOfFrames > storage->getMaxNumberOfFrames()) {
        return false;
    }
    *tappedBuffer = AudioBuffer<float>(tappedBuffer->getNumberOfChannels(), numberOfFrames, false,
                                       tappedBuffer->getSampleRate(), storage->getChannelPointers());
    return true;
}

bool TapAudioNode::consume(AudioBus& input) {
    if (tappedBuffer && input.buffer != nullptr) {
        tappedBuffer->copyFrom(*input.buffer);
    }
    // The callback runs even when no buffer was copied.
    callback.call();
    return true;
}

} // namespace tessaron
