#pragma once

#include <functional>
#include <memory>

namespace tessaron {
class EventEmitter;
}

namespace tessaron::test {

// Keeps an emitter's emissions overlapping without end, as two threads emitting the same object
// do: two threads emit in turns, and each emission waits inside a listener of this helper until
// handOver has begun the next one. Between hand-overs the caller changes the emitter; every
// change then happens while some emission is in flight, and each emission ends after the changes
// of one hand-over.
class OverlappingEmissions {
public:
    // Listens to every event of the emitter ("*"), then begins the first emission: emit must raise
    // an event of that emitter. Emissions on other threads pass the listener at once.
    OverlappingEmissions(EventEmitter& emitter, std::function<void()> emit);
    // Ends the emission in flight, stops both threads and removes the listener.
    ~OverlappingEmissions();

    OverlappingEmissions(const OverlappingEmissions&) = delete;
    OverlappingEmissions& operator=(const OverlappingEmissions&) = delete;

    // Begins an emission on the other thread, waits until it is inside the listener, then lets the
    // one before it end (without waiting for it to).
    void handOver();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron::test
