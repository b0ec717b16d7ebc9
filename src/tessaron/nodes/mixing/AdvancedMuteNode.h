#pragma once

#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/Export.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioProcessorNode.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessaron {

// N parallel buses, each passed from input i to output i unless muted; while a solo bus is set
// only that bus passes, whatever the stored flags. Switches are hard, at the next block. Not in
// the built-in catalogue: hosts create it in code.
//
// Configuration: "numberOfBuses" (default 4; outside 1..64 the constructor throws
// std::out_of_range).
//
// Threads: the control thread writes the flags and the solo state, the audio thread reads them
// once per block (each flag once per bus). Every flag is an atomic of its own, so writing one
// bus never disturbs another.
class TESSARON_API AdvancedMuteNode : public AudioProcessorNode {
public:
    explicit AdvancedMuteNode(const TSAnyMap& configuration);
    ~AdvancedMuteNode() override;

    // Solo on: every bus but the solo one. Otherwise the stored flag. A bus that does not exist
    // (index at or above N) is muted.
    bool isBusMuted(std::uint32_t busId) const;
    // Stores the flag; false (nothing stored) for a bus that does not exist.
    bool setBusMuted(std::uint32_t busId, bool muted);
    // A bus that does not exist silences every bus while solo is on.
    void soloBus(std::uint32_t busId);
    // The stored flags apply again.
    void clearSolo();
    std::uint32_t getNumberOfBuses() const;

    // Each input and output pair negotiates on its own; the pairs may carry different formats.
    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    // Runs on the audio thread: no allocation, no lock.
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

private:
    std::uint32_t numberOfBuses;
    std::unique_ptr<std::atomic<bool>[]> muteStatuses;
    std::atomic<bool> soloEnabled{false};
    std::atomic<std::uint32_t> soloBusId{0};
};

} // namespace tessaron
