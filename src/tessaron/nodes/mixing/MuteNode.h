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
#include <string>

namespace tessaron {

// Passes its input or, while muted, silence; the switch is hard, at the next block.
//
// Property "isMuted" (boolean). Actions "mute" and "unmute" are answered by callAction itself,
// so "getActions" does not list them.
//
// Threads: the control thread writes the flag, the audio thread reads it once per block.
class TESSARON_API MuteNode : public SingleBusAudioProcessorNode {
public:
    MuteNode();
    ~MuteNode() override;

    bool getIsMuted() const;
    void setIsMuted(bool muted);

    // "mute" and "unmute" (parameters ignored) answer an empty value; other names go to the base.
    Result<TSAny> callAction(const std::string& actionName, const TSAnyMap& params) override;

    // One format on both sides.
    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBus& input, AudioBus& output) override;
    using SingleBusAudioProcessorNode::process;

    static NodeTypeInfo getNodeTypeInfo();

private:
    std::atomic<bool> isMuted{false};
};

} // namespace tessaron
