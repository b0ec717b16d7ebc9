#pragma once

#include <string>
#include <vector>

namespace tessaron::bench {

// Runs a program (found on PATH unless the name has a slash) to its end with its output thrown
// away, and answers the wall seconds from spawning it to reaping it: its start-up included, as
// whole-process peers such as sox are timed. Negative when it could not start or did not exit 0.
double wholeProcessSeconds(const std::vector<std::string>& arguments);

} // namespace tessaron::bench
