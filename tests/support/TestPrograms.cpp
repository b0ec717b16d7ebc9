/*
 * Joins the build-time test programs directory and the given name with a slash.
 */
#include "support/TestPrograms.h"

namespace tessaron::test {

std::string testProgramPath(const std::string& name) { return std::string(TESSARON_TEST_PROGRAMS_DIR) + "/" + name; }

} // namespace tessaron::test
