#pragma once

#include "tessaron/core/Export.h"

#include <atomic>

namespace tessaron {

// A running number source: getNext() hands out 1, 2, 3, ... (wrapping to 0 after 4294967295).
// Safe from any number of threads at once; the numbers are only distinct, not ordered with
// anything else.
class TESSARON_API Counter {
public:
    Counter() = default;
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    unsigned int getNext();

private:
    std::atomic<unsigned int> value{0};
};

} // namespace tessaron
