#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tessaron {

// A warning that a stream thread may raise on every block (overflows, underruns): the first
// occurrence is logged with its exact text, later ones only at the 10th, 100th, 1000th, ...
// occurrence, with the count appended, so a struggling stream does not flood the log.
//
// Threads: report may run on one stream thread while reset runs on the control thread with the
// stream closed.
class RepeatedWarning {
public:
    // Counts one occurrence and logs it at warning level when its number is due; the text is only
    // built then.
    template <typename MakeText>
    void report(MakeText&& makeText) {
        const std::uint64_t occurrence = count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (isDue(occurrence)) {
            log(makeText(), occurrence);
        }
    }

    void reset() { count.store(0, std::memory_order_relaxed); }
    std::uint64_t getCount() const { return count.load(std::memory_order_relaxed); }

private:
    static bool isDue(std::uint64_t occurrence);
    static void log(const std::string& text, std::uint64_t occurrence);

    std::atomic<std::uint64_t> count{0};
};

} // namespace tessaron
