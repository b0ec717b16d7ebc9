#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace tessaron::test {

// Records what callbacks on other threads saw, in order, and lets a test wait for it (waits are
// generous: CI machines may be slow).
class CallbackJournal {
public:
    void add(const std::string& entry);
    std::vector<std::string> entries() const;
    // Waits until the entry has been recorded (count times); false when the time ran out.
    bool waitFor(const std::string& entry, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t count(const std::string& entry) const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> recorded;
};

} // namespace tessaron::test
