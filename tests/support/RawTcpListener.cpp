/*
 * Listens on a loopback port and hands each accepted connection over as a RawTcpClient. Binding
 * port 0 lets the kernel pick the port, and getsockname then reads the chosen port back into
 * boundPort.
 */
#include "support/RawTcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tessaron::test {

RawTcpListener::RawTcpListener() {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A failure in socket, bind, listen or getsockname closes any open descriptor and throws, so
    // no half-built listener is returned.
    if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 8) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        throw std::runtime_error("cannot listen on the loopback interface");
    }
    boundPort = ntohs(address.sin_port);
}

RawTcpListener::~RawTcpListener() {
    ::close(descriptor);
}

std::unique_ptr<RawTcpClient> RawTcpListener::accept(std::chrono::milliseconds timeout) {
    pollfd poller{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        // Only EINTR is retried, each time with the full timeout; zero ready means the time ran
        // out.
        ready = ::poll(&poller, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return nullptr;
    }
    const int peer = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return nullptr;
    }
    // The accepted descriptor moves into the client, which closes it when destroyed.
    return std::make_unique<RawTcpClient>(RawTcpClient::Connected{peer});
}

} // namespace tessaron::test
