#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaron {

// One callback that control threads replace or clear while other threads, often audio threads,
// call it.
//
// Calling takes no lock and allocates nothing: it counts itself in, loads the published
// callback and calls it. Replacing publishes the new callback with one atomic store under a
// writer mutex that callers never take; the callback it replaces is freed at a later replacement
// (or with the slot) once no call is in progress, so a call never runs a callback being freed.
// A call that loaded the old callback may still be running it when set or clear returns.
//
// The slot must outlive every call of it.
template <typename... Args>
class CallbackSlot {
public:
    using Callback = std::function<void(Args...)>;

    CallbackSlot() = default;
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    // An empty callback clears the slot.
    void set(Callback callback) {
        publish(callback ? std::make_unique<const Callback>(std::move(callback)) : nullptr);
    }
    void clear() { publish(nullptr); }

    // Any thread. A hint only: another thread may set or clear the slot right after.
    bool isSet() const { return current.load() != nullptr; }

    // Any thread. False when no callback is set; the callback's exceptions pass through.
    bool call(Args... args) const {
        CallScope scope(calls);
        const Callback* callback = current.load();
        if (callback == nullptr) {
            return false;
        }
        (*callback)(std::forward<Args>(args)...);
        return true;
    }

private:
    class CallScope {
    public:
        explicit CallScope(std::atomic<unsigned int>& count) : count(count) { count.fetch_add(1); }
        ~CallScope() { count.fetch_sub(1); }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        std::atomic<unsigned int>& count;
    };

    void publish(std::unique_ptr<const Callback> next) {
        std::lock_guard<std::mutex> lock(writerMutex);
        current.store(next.get());
        if (published) {
            retired.push_back(std::move(published));
        }
        published = std::move(next);
        // A call that starts after the store above loads the new callback, so once none is in
        // progress no call can still hold a retired one.
        if (calls.load() == 0) {
            retired.clear();
        }
    }

    // Both sequentially consistent: a call counts itself before it loads the callback.
    std::atomic<const Callback*> current{nullptr};
    mutable std::atomic<unsigned int> calls{0};

    // Control side, under writerMutex.
    std::mutex writerMutex;
    std::unique_ptr<const Callback> published;
    std::vector<std::unique_ptr<const Callback>> retired;
};

} // namespace tessaron
