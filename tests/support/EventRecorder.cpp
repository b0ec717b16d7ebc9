/*
 * Stores the events a callback receives in a mutex-guarded vector held through a shared pointer.
 */
#include "support/EventRecorder.h"

namespace tessaron::test {

EventRecorder::EventRecorder() : state(std::make_shared<State>()) {}

std::function<void(const Event&)> EventRecorder::callback() const {
    // The lambda copies the shared pointer, so the state lives as long as any callback does.
    return [state = state](const Event& event) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->events.push_back(event);
    };
}

std::vector<Event> EventRecorder::events() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Returns a copy taken under the lock, so callers can read it while callbacks keep adding.
    return state->events;
}

std::size_t EventRecorder::count() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->events.size();
}

} // namespace tessaron::test
