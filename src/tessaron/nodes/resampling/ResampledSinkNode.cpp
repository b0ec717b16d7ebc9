/*
 * Wraps a single-bus sink. Configuration builds it through the shared state, and negotiation and
 * block-length checks are forwarded with the internal rate. consume converts each outer block into
 * the ring and hands the wrapped sink every whole block that is ready.
 */
#include "tessaron/nodes/resampling/ResampledSinkNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

ResampledSinkNode::ResampledSinkNode() : state(ResampledNodeState::Kind::Sink) { type = "ResampledSinkNode"; }

// Delegates first so the state exists as a Sink before configure runs; sinkNode stays null when
// the node was missing or refused.
ResampledSinkNode::ResampledSinkNode(const TSAnyMap& configuration) : ResampledSinkNode() {
    sinkNode = dynamic_cast<SingleBusAudioSinkNode*>(state.configure(
        *this, configuration, [](Node& node) { return dynamic_cast<SingleBusAudioSinkNode*>(&node) != nullptr; }));
}

ResampledSinkNode::~ResampledSinkNode() = default;

NodeTypeInfo ResampledSinkNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("ResampledSink", "Resampled Sink",
                                  "Encapsulates a SingleBusAudioSinkNode and provides environment for it with "
                                  "specified sample rate.",
                                  {category::audioProcessing, category::utility});
}

SingleBusAudioSinkNode* ResampledSinkNode::getSinkNode() const { return sinkNode; }

// Only the pointer changes; a node built from configuration stays owned by the state.
void ResampledSinkNode::setSinkNode(SingleBusAudioSinkNode* node) { sinkNode = node; }

void ResampledSinkNode::visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) {
    if (sinkNode != nullptr) {
        visit(*sinkNode);
    }
}

unsigned int ResampledSinkNode::getInternalSampleRate() const { return state.getInternalSampleRate(); }

void ResampledSinkNode::setInternalSampleRate(unsigned int sampleRate) { state.setInternalSampleRate(sampleRate); }

bool ResampledSinkNode::setBusFormat(AudioBusFormat& input) {
    std::optional<AudioBusFormat> wrapped = state.wrappedFormat(sinkNode != nullptr, input);
    // The input format itself is not changed; the wrapped sink's answer decides.
    return wrapped && sinkNode->setBusFormat(*wrapped);
}

bool ResampledSinkNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    return sinkNode != nullptr && state.takesBlockLength(numberOfFrames) && sinkNode->acceptBlockLength(numberOfFrames);
}

bool ResampledSinkNode::consume(AudioBus& input) {
    const AudioBuffer<float>* block = input.buffer;
    if (sinkNode == nullptr || block == nullptr || !ResampledNodeState::fits(*block)) {
        return false;
    }
    const unsigned int channels = block->getNumberOfChannels();
    const unsigned int frames = block->getNumberOfFrames();
    const unsigned int internalRate = state.getInternalSampleRate();
    // Converts from the block's own rate to the internal rate; frames beyond the ring's free room
    // are not kept.
    state.convertIntoRing(state.interleave(block->getReadPointer(), frames, channels), frames, channels,
                          block->getSampleRate(), internalRate);
    // Example, converting 441 frames from 44100 to 48000 Hz: about 480 frames arrive per call. The
    // wrapped sink usually gets one block and now and then two, and leftover frames wait for the
    // next call.
    while (state.holdsBlock(frames, channels)) {
        // Reuses the converted scratch, which is free because its output already went into the
        // ring.
        float* const* planar = state.getConvertedChannels();
        state.takeBlock(planar, frames, channels);
        AudioBuffer<float> internalBlock(channels, frames, false, internalRate, const_cast<float**>(planar));
        AudioBus internalBus(&internalBlock);
        // The wrapped sink's answer is not checked; consume answers true once the block fit.
        sinkNode->consume(internalBus);
    }
    return true;
}

} // namespace tessaron
