/*
 * A single-bus node that copies its input to its output, or clears the output while one atomic
 * flag is set. The registered "isMuted" setter, the "mute" and "unmute" actions and direct calls
 * all change the flag through setIsMuted. process reads the flag once per block.
 */
#include "tessaron/nodes/mixing/MuteNode.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

namespace {

namespace key = description::key;

} // namespace

MuteNode::MuteNode() {
    type = "MuteNode";
    // The default value is read at construction, when the member initializer has the flag false.
    // The getter and setter capture this, so they are valid only while the node exists.
    registerProperty("isMuted", TSAnyMap{{key::type, TSAny(description::type::boolean)},
                                         {key::description, TSAny("Enables or disables muting.")},
                                         {key::defaultValue, TSAny(getIsMuted())},
                                         {key::getter, TSAny([this]() { return TSAny(getIsMuted()); })},
                                         {key::setter, TSAny([this](const TSAny& value) {
                                              setIsMuted(TSAny::convert<bool>(value));
                                          })}});
}

MuteNode::~MuteNode() = default;

bool MuteNode::getIsMuted() const { return isMuted.load(std::memory_order_relaxed); }

void MuteNode::setIsMuted(bool muted) { isMuted.store(muted, std::memory_order_relaxed); }

Result<TSAny> MuteNode::callAction(const std::string& actionName, const TSAnyMap& params) {
    // Both names share one branch: the flag becomes whether the name is "mute", and params are
    // never read.
    if (actionName == "mute" || actionName == "unmute") {
        setIsMuted(actionName == "mute");
        return makeSuccessResult<TSAny>(TSAny());
    }
    // Any other name goes to the base class unchanged.
    return SingleBusAudioProcessorNode::callAction(actionName, params);
}

bool MuteNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    return AudioBusFormat::matchBusFormats(input, output);
}

bool MuteNode::process(AudioBus& input, AudioBus& output) {
    // A relaxed load suffices because the flag guards no other data.
    if (getIsMuted()) {
        nodes::clearBus(output);
    } else {
        nodes::copyBus(input, output);
    }
    return true;
}

NodeTypeInfo MuteNode::getNodeTypeInfo() {
    return nodes::builtInNodeType("Mute", "Mute", "Node that mutes and unmutes an audio stream.",
                                  {category::audioProcessing, category::utility});
}

} // namespace tessaron
