#pragma once

#include "support/RawTcpClient.h"

#include <chrono>
#include <memory>

namespace tessaron::test {

// A listening socket on 127.0.0.1 and a port the system chooses: the fake server side of client
// tests, whose accepted peers are RawTcpClients (send exactly what a test gives, show exactly what
// came).
class RawTcpListener {
public:
    // Throws std::runtime_error when it cannot listen.
    RawTcpListener();
    ~RawTcpListener();
    RawTcpListener(const RawTcpListener&) = delete;
    RawTcpListener& operator=(const RawTcpListener&) = delete;

    int port() const { return boundPort; }
    // The next connection, or none when none came in time.
    std::unique_ptr<RawTcpClient> accept(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int descriptor = -1;
    int boundPort = 0;
};

} // namespace tessaron::test
