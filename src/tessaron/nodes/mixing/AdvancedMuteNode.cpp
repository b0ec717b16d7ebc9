/*
 * Routes each of N input buses to the output bus of the same index, copying it or writing silence
 * once per block. The choice comes from a per-bus atomic flag or, while solo is on, from whether
 * the bus is the solo one. Control calls write the flags and the solo state through atomics.
 * process reads the solo switch, then the solo bus, then each flag, with no lock between the
 * control and audio threads.
 */
#include "tessaron/nodes/mixing/AdvancedMuteNode.h"

#include "tessaron/nodes/NodeSupport.h"

namespace tessaron {

// numberOfBuses is declared before muteStatuses, so it is already copied from the input count when
// the flag array is sized from it. Inputs and outputs come from the same key, so their counts are
// equal.
AdvancedMuteNode::AdvancedMuteNode(const TSAnyMap& configuration)
    : AudioProcessorNode(nodes::readBusCount(configuration, "numberOfBuses", 4),
                         nodes::readBusCount(configuration, "numberOfBuses", 4)),
      numberOfBuses(getNumberOfInputs()),
      muteStatuses(std::make_unique<std::atomic<bool>[]>(numberOfBuses)) {
    type = "AdvancedMuteNode";
    // Each bus starts unmuted; solo starts off through its member initializer.
    for (std::uint32_t i = 0; i < numberOfBuses; ++i) {
        muteStatuses[i].store(false, std::memory_order_relaxed);
    }
}

AdvancedMuteNode::~AdvancedMuteNode() = default;

bool AdvancedMuteNode::isBusMuted(std::uint32_t busId) const {
    if (busId >= numberOfBuses) {
        return true;
    }
    // The acquire load pairs with the release store in soloBus, so a true switch guarantees the
    // matching bus id is seen. Example: solo on bus 2 of 4 reports bus 2 unmuted and buses 0, 1
    // and 3 muted.
    if (soloEnabled.load(std::memory_order_acquire)) {
        return busId != soloBusId.load(std::memory_order_relaxed);
    }
    return muteStatuses[busId].load(std::memory_order_relaxed);
}

bool AdvancedMuteNode::setBusMuted(std::uint32_t busId, bool muted) {
    if (busId >= numberOfBuses) {
        return false;
    }
    muteStatuses[busId].store(muted, std::memory_order_relaxed);
    return true;
}

void AdvancedMuteNode::soloBus(std::uint32_t busId) {
    // The bus first, released with the switch, so that a block never solos the previous bus.
    soloBusId.store(busId, std::memory_order_relaxed);
    soloEnabled.store(true, std::memory_order_release);
}

// Relaxed is enough because turning solo off publishes no other value; the stored bus id stays and
// is only used after a later soloBus.
void AdvancedMuteNode::clearSolo() { soloEnabled.store(false, std::memory_order_relaxed); }

std::uint32_t AdvancedMuteNode::getNumberOfBuses() const { return numberOfBuses; }

bool AdvancedMuteNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    return nodes::matchBusPairs(inputBusFormats, outputBusFormats);
}

bool AdvancedMuteNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    // The solo state is read once before the loop, so every bus in one block follows the same solo
    // decision even if the control thread changes it mid-block.
    const bool solo = soloEnabled.load(std::memory_order_acquire);
    const std::uint32_t soloId = soloBusId.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < numberOfBuses; ++i) {
        const bool muted = solo ? i != soloId : muteStatuses[i].load(std::memory_order_relaxed);
        if (muted) {
            nodes::clearBus(outBuses.getBus(i));
        } else {
            nodes::copyBus(inBuses.getBus(i), outBuses.getBus(i));
        }
    }
    return true;
}

} // namespace tessaron
