#pragma once

#include <string>

namespace tessaron::test {

// Debian's interpreter, which has the python3-websockets package (scripts/install-deps); a python3
// found first on PATH may be another without it. Its scripts live in tests/net/clients.
const std::string& pythonWithWebsockets();
std::string pythonClientScript(const std::string& name);

// For TESSARON_REQUIRE_PYTHON_WEBSOCKETS: false, with the reason, when the interpreter cannot
// import websockets; a failure is recorded when CI is set (CI must have it).
bool pythonWebsocketsAvailableOrFailInCi(std::string& reason);

// Skips the test when Python's websockets is missing locally; fails it under CI.
#define TESSARON_REQUIRE_PYTHON_WEBSOCKETS()                                            \
    do {                                                                                \
        std::string pythonMissingReason;                                                \
        if (!::tessaron::test::pythonWebsocketsAvailableOrFailInCi(pythonMissingReason)) { \
            GTEST_SKIP() << pythonMissingReason;                                        \
        }                                                                               \
    } while (false)

} // namespace tessaron::test
