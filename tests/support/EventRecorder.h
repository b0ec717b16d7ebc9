#pragma once

#include "tessaron/core/Event.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaron::test {

// Collects the events handed to its callback, from any thread. The callback holds the recorder's
// state shared, so it may outlive the recorder.
class EventRecorder {
public:
    EventRecorder();

    std::function<void(const Event&)> callback() const;

    std::vector<Event> events() const;
    std::size_t count() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Event> events;
    };
    std::shared_ptr<State> state;
};

} // namespace tessaron::test
