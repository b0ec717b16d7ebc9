#pragma once

#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/TSAny.h"

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace tessaron {

// The data of an event raised on the audio thread whose shape never changes, a map of scalar
// entries ({"value": 3}), kept from one emission to the next and rewritten in place, so that
// emitting it allocates nothing. Listeners see the same map, keys and kinds as one built for
// each event.
//
// One emission at a time holds it (Hold). An emission that finds it held, on another thread or
// from inside a listener of the emission holding it, builds a map of its own instead: what a
// listener reads never changes while it runs. The emission ends only once the hold has released
// the data, so a listener may have the data's owner destroyed through runAfterEmissions.
//
//   if (InPlaceEventData::Hold held(data); held) {
//       held.entry(0).setScalar(count);
//       emitEvent("valueChanged", held.data());
//   } else {
//       emitEvent("valueChanged", TSAny(TSAnyMap{{"value", TSAny(count)}}));
//   }
class InPlaceEventData {
public:
    // A map of these keys, each holding nothing until a hold sets it. Allocates: construct it on
    // a control thread.
    explicit InPlaceEventData(std::initializer_list<std::string> keys) : map(TSAnyMap()) {
        // TSAny offers no writable view of the map it holds; the map itself is no const object.
        auto& held = const_cast<TSAnyMap&>(*map.peek<TSAnyMap>());
        for (const std::string& key : keys) {
            entries.push_back(&held[key]);  // the map's entries stay where they are
        }
    }

    InPlaceEventData(const InPlaceEventData&) = delete;
    InPlaceEventData& operator=(const InPlaceEventData&) = delete;

    // The data for one emission, when no other emission holds it. Any thread: no allocation, no
    // lock, no wait.
    class Hold {
    public:
        explicit Hold(InPlaceEventData& data) noexcept
            : held(data.isHeld.exchange(true, std::memory_order_acquire) ? nullptr : &data) {}
        ~Hold() {
            if (held != nullptr) {
                held->isHeld.store(false, std::memory_order_release);
            }
        }

        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Whether this hold has the data: entry and data only for one that has.
        explicit operator bool() const noexcept { return held != nullptr; }
        // The value of the index-th key given at construction; set it with setScalar.
        TSAny& entry(std::size_t index) const noexcept { return *held->entries[index]; }
        const TSAny& data() const noexcept { return held->map; }

    private:
        // Opened first and closed last: the work handed to runAfterEmissions waits for the release.
        const EventEmitter::EmissionTail tail;
        InPlaceEventData* held;
    };

private:
    TSAny map;
    std::vector<TSAny*> entries;
    std::atomic<bool> isHeld{false};
};

} // namespace tessaron
