#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/dsp/ClippingDetector.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"

#include <atomic>
#include <cstdint>

namespace tessaron {

// A mono sink that classifies every block it receives (see ClippingDetector) and keeps the last
// block's verdict for the host's code; it has no properties. An unconnected input reads as a
// clean block. It sets no type text of its own: only the object factory gives it one.
//
// Threads: consume stores the verdict on the audio thread; getResult may run on any thread.
class TESSARON_API ClippingDetectorNode : public SingleBusAudioSinkNode {
public:
    ClippingDetectorNode();
    ~ClippingDetectorNode() override;

    static NodeTypeInfo getNodeTypeInfo();

    // The last block's verdict (ClippingDetector::Verdict); 0 before the first block.
    std::int32_t getResult() const { return result.load(); }

    using SingleBusAudioSinkNode::consume;
    using SingleBusAudioSinkNode::setBusFormats;
    // Mono only.
    bool setBusFormat(AudioBusFormat& input) override;
    // Audio thread: one pass, no allocation. Always true.
    bool consume(AudioBus& input) override;

private:
    std::atomic<std::int32_t> result{0};
};

} // namespace tessaron
