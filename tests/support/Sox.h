#pragma once

#include <string>
#include <vector>

// sox, an independent WAV reader and writer, for cross-checks of our files.
namespace tessaron::test {

// Runs a shell command and answers its standard output (and error); the test fails when it exits
// non-zero.
std::string runShell(const std::string& command);

// sox's reading of a WAV file as raw 32-bit floats (integers divided by 2^(bits-1), as we do),
// through a raw file at rawPath.
std::vector<float> soxSamples(const std::string& path, const std::string& rawPath);

} // namespace tessaron::test
