/*
 * Runs two threads that call emit in turns and parks each emission inside a wildcard listener, so
 * one emission is held open while the next one starts. Three binary semaphores per turn set the
 * order: begin starts an emission, inside reports that it reached the listener, and end lets it
 * return. The thread_local turn number tells the listener which semaphores belong to the thread
 * that is emitting.
 */
#include "support/OverlappingEmissions.h"

#include "tessaron/core/EventEmitter.h"

#include <atomic>
#include <semaphore>
#include <string>
#include <thread>
#include <utility>

namespace tessaron::test {

namespace {

// Which of the two emitting threads this is; -1 elsewhere.
thread_local int emittingTurn = -1;

} // namespace

class OverlappingEmissions::Impl {
public:
    struct Turn {
        std::binary_semaphore begin{0};
        std::binary_semaphore inside{0};
        std::binary_semaphore end{0};
        std::thread thread;
    };

    Impl(EventEmitter& emitter, std::function<void()> emit) : emitter(emitter), emit(std::move(emit)) {}

    EventEmitter& emitter;
    const std::function<void()> emit;
    Turn turns[2];
    // Index of the turn whose emission is now held in the listener.
    int current = 0;
    std::atomic<bool> stopping{false};
    unsigned int listenerID = 0;
};

OverlappingEmissions::OverlappingEmissions(EventEmitter& emitter, std::function<void()> emit)
    : impl(std::make_unique<Impl>(emitter, std::move(emit))) {
    Impl* state = impl.get();
    state->listenerID = emitter.addEventListener("*", [state](const std::string&, const TSAny&) {
        // Emissions from any other thread, including the caller's, return at once.
        if (emittingTurn < 0) {
            return;
        }
        Impl::Turn& turn = state->turns[emittingTurn];
        // Reports arrival, then blocks the emitting thread until handOver or the destructor
        // releases end.
        turn.inside.release();
        turn.end.acquire();
    });
    for (int index = 0; index < 2; ++index) {
        state->turns[index].thread = std::thread([state, index] {
            emittingTurn = index;
            for (;;) {
                state->turns[index].begin.acquire();
                // Checked after each begin, so the destructor's release wakes a waiting thread
                // only to return.
                if (state->stopping.load()) {
                    return;
                }
                state->emit();
            }
        });
    }
    // The constructor returns only once turn 0 is inside the listener, so the caller's first
    // change already overlaps an emission.
    state->turns[0].begin.release();
    state->turns[0].inside.acquire();
}

OverlappingEmissions::~OverlappingEmissions() {
    // The held emission is released before stopping; otherwise its thread would never reach begin
    // again and join would block.
    impl->turns[impl->current].end.release();
    impl->stopping = true;
    for (Impl::Turn& turn : impl->turns) {
        turn.begin.release();
    }
    for (Impl::Turn& turn : impl->turns) {
        turn.thread.join();
    }
    // The listener is removed after both threads are joined, so none of their emissions is still
    // inside it.
    impl->emitter.removeEventListener(impl->listenerID);
}

void OverlappingEmissions::handOver() {
    const int next = 1 - impl->current;
    impl->turns[next].begin.release();
    // Waiting until the next emission is inside the listener keeps one emission in flight at every
    // moment; only then may the previous one end.
    impl->turns[next].inside.acquire();
    // The previous thread is not waited for, so it may still be returning from emit while the
    // caller changes the emitter.
    impl->turns[impl->current].end.release();
    impl->current = next;
}

} // namespace tessaron::test
