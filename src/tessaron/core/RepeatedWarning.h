#pragma once

#include "tessaron/core/LogLevel.h"
#include "tessaron/core/Logger.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace tessaron {

// A warning that a stream thread may raise on every block (overflows, underruns): the first
// occurrence is logged with its exact text, later ones only at the 10th, 100th, 1000th, ...
// occurrence, with the count appended, so a struggling stream does not flood the log. Logged at
// warning level unless made for another (a data connection's refused deliveries are errors).
//
// Threads: report may run on one stream thread while reset runs on the control thread with the
// stream closed; report and isNextDue on several threads at once.
class RepeatedWarning {
public:
    explicit RepeatedWarning(LogLevel level = LogLevel::Warning) : level(level) {}

    // Counts one occurrence and logs it when its number is due; the text is only built then.
    template <typename MakeText>
    void report(MakeText&& makeText) {
        const std::uint64_t occurrence = count.fetch_add(1, std::memory_order_relaxed) + 1;
        if (isDue(occurrence)) {
            log(makeText(), occurrence);
        }
    }

    // Whether an occurrence now would be logged: for a caller whose text costs even to gather
    // (the reason an action gives), which it then gathers only for the occurrences logged.
    bool isNextDue() const {
        const std::uint64_t next = count.load(std::memory_order_relaxed) + 1;
        return Logger::isEnabled(level) && (next == 1 || isPowerOfTen(next));
    }

    void reset() { count.store(0, std::memory_order_relaxed); }
    std::uint64_t getCount() const { return count.load(std::memory_order_relaxed); }

private:
    static bool isPowerOfTen(std::uint64_t occurrence);
    bool isDue(std::uint64_t occurrence) const { return Logger::isEnabled(level) && isPowerOfTen(occurrence); }
    void log(const std::string& text, std::uint64_t occurrence) const;

    const LogLevel level;
    std::atomic<std::uint64_t> count{0};
};

} // namespace tessaron
