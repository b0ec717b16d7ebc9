#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tessaron::test {

// Runs the call on a thread of its own. A deadlock cannot be undone in a process: when the call
// has not returned after the limit (generous, so that a slow sanitizer run never trips it), the
// test fails and its process ends (ctest runs each test in a process of its own).
void expectReturns(const std::string& what, const std::function<void()>& call,
                   std::chrono::seconds limit = std::chrono::seconds(60));

} // namespace tessaron::test
