/*
 * Wraps a single-bus source. produce pulls blocks from it at the internal rate into a buffer of
 * its own and converts them into the shared ring at the outer rate. Once the ring holds a whole
 * outer block, produce moves that block into the output. Negotiation and block-length checks go to
 * the wrapped source through the shared state.
 */
#include "tessaron/nodes/resampling/ResampledSourceNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

namespace {
// Pulls allowed per outer block beyond what the rates need, for the converter's own delay.
constexpr unsigned int sparePulls = 2;
} // namespace

ResampledSourceNode::ResampledSourceNode()
    : state(ResampledNodeState::Kind::Source), wrappedBlock(2, ResampledNodeState::ringSamples) {
    type = "ResampledSourceNode";
}

// Delegates so the state is built as a Source first; sourceNode stays null when no acceptable node
// was configured.
ResampledSourceNode::ResampledSourceNode(const TSAnyMap& configuration) : ResampledSourceNode() {
    sourceNode = dynamic_cast<SingleBusAudioSourceNode*>(state.configure(
        *this, configuration, [](Node& node) { return dynamic_cast<SingleBusAudioSourceNode*>(&node) != nullptr; }));
}

ResampledSourceNode::~ResampledSourceNode() = default;

NodeTypeInfo ResampledSourceNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("ResampledSource", "Resampled Source",
                                  "Encapsulates a SingleBusAudioSourceNode and provides environment for it with "
                                  "specified sample rate.",
                                  {category::audioProcessing, category::utility});
}

SingleBusAudioSourceNode* ResampledSourceNode::getSourceNode() const { return sourceNode; }

// Only the pointer changes; a configured node stays owned by the state.
void ResampledSourceNode::setSourceNode(SingleBusAudioSourceNode* node) { sourceNode = node; }

void ResampledSourceNode::visitDirectlyHeldNodes(const std::function<void(Node&)>& visit) {
    if (sourceNode != nullptr) {
        visit(*sourceNode);
    }
}

unsigned int ResampledSourceNode::getInternalSampleRate() const { return state.getInternalSampleRate(); }

void ResampledSourceNode::setInternalSampleRate(unsigned int sampleRate) { state.setInternalSampleRate(sampleRate); }

bool ResampledSourceNode::setBusFormat(AudioBusFormat& output) {
    std::optional<AudioBusFormat> wrapped = state.wrappedFormat(sourceNode != nullptr, output);
    return wrapped && sourceNode->setBusFormat(*wrapped);
}

bool ResampledSourceNode::acceptBlockLength(std::uint32_t numberOfFrames) {
    return sourceNode != nullptr && state.takesBlockLength(numberOfFrames) && sourceNode->acceptBlockLength(numberOfFrames);
}

bool ResampledSourceNode::produce(AudioBus& output) {
    AudioBuffer<float>* block = output.buffer;
    if (block == nullptr) {
        return false;
    }
    // Cleared before any check, so every false answer after this leaves the block silent.
    block->clear();
    if (sourceNode == nullptr || !ResampledNodeState::fits(*block)) {
        return false;
    }
    const unsigned int channels = block->getNumberOfChannels();
    const unsigned int frames = block->getNumberOfFrames();
    const unsigned int outerRate = block->getSampleRate();
    const unsigned int internalRate = state.getInternalSampleRate();
    // The wrapped source writes into wrappedBlock at the internal rate, using the outer block
    // length.
    AudioBuffer<float> internalBlock(channels, frames, false, internalRate, wrappedBlock.getChannelPointers());
    AudioBus internalBus(&internalBlock);
    // Each pull brings frames x outer / internal rate frames, so internal / outer rate pulls
    // (rounded up) fill a block.
    const unsigned int maxPulls = (internalRate + outerRate - 1) / outerRate + sparePulls;
    for (unsigned int pulls = 0; !state.holdsBlock(frames, channels); ++pulls) {
        // Stops without taking a block; converted frames already in the ring stay there for the
        // next call.
        if (pulls == maxPulls || !sourceNode->produce(internalBus)) {
            return false;
        }
        state.convertIntoRing(state.interleave(internalBlock.getReadPointer(), frames, channels), frames, channels,
                              internalRate, outerRate);
    }
    // Deinterleaves straight into the output's planar channels.
    state.takeBlock(block->getWritePointer(), frames, channels);
    return true;
}

} // namespace tessaron
