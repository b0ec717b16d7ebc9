/*
 * Locates the Python interpreter and client scripts for websocket tests, and probes whether that
 * interpreter can import websockets.
 */
#include "support/PythonWebsockets.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaron::test {

const std::string& pythonWithWebsockets() {
    static const std::string python = "/usr/bin/python3";
    return python;
}

std::string pythonClientScript(const std::string& name) {
    // Beside the Node.js clients, in the folder TESSARON_NODE_CLIENTS_DIR may move.
    const char* moved = std::getenv("TESSARON_NODE_CLIENTS_DIR");
    // An unset or empty variable falls back to the path compiled in as TESSARON_NODE_CLIENTS_DIR.
    return std::string(moved != nullptr && *moved != 0 ? moved : TESSARON_NODE_CLIENTS_DIR) + "/" + name;
}

bool pythonWebsocketsAvailableOrFailInCi(std::string& reason) {
    if (runCommand({pythonWithWebsockets(), "-c", "import websockets"}).exitCode == 0) {
        return true;
    }
    reason = pythonWithWebsockets() + " cannot import websockets (scripts/install-deps installs it)";
    // Only the presence of CI matters, not its value; without it the caller just skips.
    if (std::getenv("CI") != nullptr) {
        ADD_FAILURE() << reason;
    }
    return false;
}

} // namespace tessaron::test
