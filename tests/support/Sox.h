#pragma once

#include "support/TemporaryDirectory.h"

#include <string>
#include <vector>

// sox, an independent WAV reader and writer, for cross-checking our files.
namespace tessaron::test {

// Runs sox with the arguments and answers its standard output; the test fails when it exits
// non-zero.
//
//   sox({"--i", path}).find("Channels       : 2")
std::string sox(const std::vector<std::string>& arguments);

// sox's reading of a file as raw 32-bit floats (integers divided by 2^(bits-1), as we do),
// converted through a scratch file in the directory.
std::vector<float> soxSamples(const TemporaryDirectory& directory, const std::string& path);

} // namespace tessaron::test
