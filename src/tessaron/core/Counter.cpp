#include "tessaron/core/Counter.h"

namespace tessaron {

// fetch_add returns the old value, so the first call answers 1; relaxed ordering only keeps the
// numbers distinct.
unsigned int Counter::getNext() { return value.fetch_add(1, std::memory_order_relaxed) + 1; }

} // namespace tessaron
