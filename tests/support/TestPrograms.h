#pragma once

#include <string>

namespace tessaron::test {

// The path of a host program built from tests/programs/<name>.cpp, for runCommand or ChildProcess.
std::string testProgramPath(const std::string& name);

} // namespace tessaron::test
