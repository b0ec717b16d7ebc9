/*
 * Fills the built-in node factory with one creator per built-in node type, keyed by the type info
 * each class reports through getNodeTypeInfo. Two helper templates build the creators. One passes
 * the configuration map to the class's constructor, and the other builds the class with no
 * arguments and drops the map. Each creator returns a new heap node that it does not keep, so the
 * node's lifetime rests with whoever calls the creator.
 */
#include "tessaron/catalogue/TessaronNodeFactory.h"

#include "tessaron/graph/Node.h"
#include "tessaron/nodes/analysis/VUMeterNode.h"
#include "tessaron/nodes/analysis/VoiceActivityDetectorNode.h"
#include "tessaron/nodes/channels/ChannelSplitterNode.h"
#include "tessaron/nodes/channels/MonoBusMergerNode.h"
#include "tessaron/nodes/channels/MonoToMultiChannelNode.h"
#include "tessaron/nodes/channels/MultiChannelToMonoNode.h"
#include "tessaron/nodes/channels/StereoBusMergerNode.h"
#include "tessaron/nodes/ducking/MusicDuckingNode.h"
#include "tessaron/nodes/dynamics/ClippingDetectorNode.h"
#include "tessaron/nodes/dynamics/NoiseGateNode.h"
#include "tessaron/nodes/elementary/DiscardNode.h"
#include "tessaron/nodes/elementary/PassthroughNode.h"
#include "tessaron/nodes/elementary/SilenceNode.h"
#include "tessaron/nodes/gain/GainNode.h"
#include "tessaron/nodes/generators/SineGeneratorNode.h"
#include "tessaron/nodes/generators/WhiteNoiseGeneratorNode.h"
#include "tessaron/nodes/media/AudioPlayerNode.h"
#include "tessaron/nodes/media/RecorderNode.h"
#include "tessaron/nodes/mixing/MuteNode.h"
#include "tessaron/nodes/mixing/StereoPannerNode.h"
#include "tessaron/nodes/resampling/ResampledSinkNode.h"
#include "tessaron/nodes/resampling/ResampledSourceNode.h"
#include "tessaron/nodes/resampling/ResamplerNode.h"
#include "tessaron/nodes/routing/BusSelectNode.h"
#include "tessaron/nodes/routing/BusSplitterNode.h"
#include "tessaron/nodes/routing/BusSwitchNode.h"
#include "tessaron/nodes/routing/MixerNode.h"
#include "tessaron/nodes/structure/PipeSinkNode.h"
#include "tessaron/nodes/structure/PipeSourceNode.h"
#include "tessaron/nodes/structure/SubgraphProcessorNode.h"
#include "tessaron/nodes/structure/SubgraphSinkNode.h"
#include "tessaron/nodes/structure/SubgraphSourceNode.h"
#include "tessaron/nodes/transport/CounterNode.h"
#include "tessaron/nodes/transport/SynchronizedAudioPlayerNode.h"
#include "tessaron/nodes/transport/TimelineNode.h"
#include "tessaron/nodes/transport/TimelineQuantizedTriggerNode.h"
#include "tessaron/nodes/transport/TimerNode.h"

namespace tessaron {

namespace {

// A type whose class is built from its configuration map.
template <typename NodeClass>
void registerConfigured(NodeFactory& factory) {
    // The lambda captures nothing, and any exception from the constructor of NodeClass passes out
    // of the creator to its caller.
    factory.registerNode(NodeClass::getNodeTypeInfo(), [](const TSAnyMap& config) -> Node* { return new NodeClass(config); });
}

// A type whose class takes no configuration: the map is ignored.
template <typename NodeClass>
void registerPlain(NodeFactory& factory) {
    // The map parameter is unnamed, so whatever configuration the caller passes has no effect on
    // these types.
    factory.registerNode(NodeClass::getNodeTypeInfo(), [](const TSAnyMap&) -> Node* { return new NodeClass(); });
}

} // namespace

// Each class must be paired with the helper that matches its constructor: registerConfigured needs
// a constructor taking the map, and registerPlain needs a default constructor. A class without the
// matching constructor fails to compile at that line.
TessaronNodeFactory::TessaronNodeFactory() {
    // The built-in types in catalogue order, one line each: registerConfigured<NodeClass>(*this)
    // for classes built from the map, registerPlain<NodeClass>(*this) for the others.
    registerPlain<MultiChannelToMonoNode>(*this);
    registerConfigured<BusSelectNode>(*this);
    registerConfigured<BusSwitchNode>(*this);
    registerConfigured<ChannelSplitterNode>(*this);
    registerPlain<ClippingDetectorNode>(*this);
    registerConfigured<CounterNode>(*this);
    registerPlain<DiscardNode>(*this);
    registerConfigured<MusicDuckingNode>(*this);
    registerConfigured<MixerNode>(*this);
    registerConfigured<MonoBusMergerNode>(*this);
    registerPlain<MonoToMultiChannelNode>(*this);
    registerPlain<MuteNode>(*this);
    registerPlain<NoiseGateNode>(*this);
    registerPlain<PassthroughNode>(*this);
    registerConfigured<ResampledSourceNode>(*this);
    registerConfigured<ResampledSinkNode>(*this);
    registerConfigured<ResamplerNode>(*this);
    registerPlain<SilenceNode>(*this);
    // BusSplitterNode sits after SilenceNode rather than beside the other Bus types, and the lines
    // from SineGeneratorNode on are not sorted either. The order here is not alphabetical, so
    // place a new type by choosing its spot against this listed order rather than sorting.
    registerConfigured<BusSplitterNode>(*this);
    registerConfigured<TimerNode>(*this);
    registerConfigured<StereoBusMergerNode>(*this);
    registerPlain<StereoPannerNode>(*this);
    registerConfigured<SubgraphSourceNode>(*this);
    registerConfigured<SubgraphSinkNode>(*this);
    registerConfigured<SubgraphProcessorNode>(*this);
    registerPlain<VoiceActivityDetectorNode>(*this);
    registerPlain<WhiteNoiseGeneratorNode>(*this);
    // SineGeneratorNode is built from its map while WhiteNoiseGeneratorNode above takes none, so
    // the two generators use different helpers.
    registerConfigured<SineGeneratorNode>(*this);
    registerConfigured<GainNode>(*this);
    registerConfigured<PipeSinkNode>(*this);
    registerConfigured<PipeSourceNode>(*this);
    registerConfigured<AudioPlayerNode>(*this);
    registerConfigured<RecorderNode>(*this);
    registerConfigured<TimelineNode>(*this);
    registerConfigured<SynchronizedAudioPlayerNode>(*this);
    registerConfigured<TimelineQuantizedTriggerNode>(*this);
    registerConfigured<VUMeterNode>(*this);
}

TessaronNodeFactory::~TessaronNodeFactory() = default;

// This is the same name that the built-in engine factory's getName returns.
std::string TessaronNodeFactory::getName() { return "Tessaron"; }

} // namespace tessaron
