/*
 * Drives a raw loopback TCP socket for protocol tests, with helpers that build websocket frames
 * and upgrade requests byte for byte. Every read goes through receiveSome, which polls until a
 * deadline and does one recv. read, readUntil, readToEnd and readPaced add to and take from
 * pending, so bytes received beyond what one call returns stay for the next. peerClosed is set
 * when recv sees an end or error, or when a non-blocking send fails hard, and it stops further
 * reads and sends. A descriptor of -1 marks a closed socket.
 */
#include "support/RawTcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tessaron::test {

// Delegating first opens the socket; once the delegated constructor finishes, a throw from connect
// still runs the destructor.
RawTcpClient::RawTcpClient(int port) : RawTcpClient() {
    connect(port);
}

RawTcpClient::RawTcpClient(int port, const std::string& fromAddress) : RawTcpClient() {
    connect(port, fromAddress);
}

RawTcpClient::RawTcpClient() {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        throw std::runtime_error("socket failed");
    }
}

// Takes the descriptor as it is, with no new socket; the destructor closes it.
RawTcpClient::RawTcpClient(Connected connected) : descriptor(connected.descriptor) {}

void RawTcpClient::connect(int port, const std::string& fromAddress) {
    if (!fromAddress.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // inet_pton answers 1 only for a valid dotted address; binding it before connect makes the
        // connection come from that source.
        if (::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1 ||
            ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            throw std::runtime_error("cannot connect from " + fromAddress);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close();
        throw std::runtime_error("connect to port " + std::to_string(port) + " failed");
    }
}

void RawTcpClient::limitReceiveBuffer(int bytes) {
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

RawTcpClient::~RawTcpClient() {
    close();
}

bool RawTcpClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes writing to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t count = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

bool RawTcpClient::send(const std::vector<std::uint8_t>& bytes) {
    return send(std::string(bytes.begin(), bytes.end()));
}

std::size_t RawTcpClient::sendPaced(const std::string& bytes, std::size_t bytesPerSecond) {
    using Clock = std::chrono::steady_clock;
    // Example: at 1000 bytes per second a step is 10 bytes, and after the first step the loop
    // sleeps until 10 ms after the start.
    const std::size_t step = std::max<std::size_t>(bytesPerSecond / 100, 1);
    const auto started = Clock::now();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t count = std::min(step, bytes.size() - sent);
        if (!send(bytes.substr(sent, count))) {
            break;
        }
        sent += count;
        // Sleeping until a time counted from the start keeps the average rate even when a send
        // runs late.
        std::this_thread::sleep_until(started + std::chrono::microseconds(sent * 1000000 / bytesPerSecond));
    }
    return sent;
}

std::string RawTcpClient::receiveSome(std::chrono::steady_clock::time_point deadline) {
    while (!peerClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd poller{descriptor, POLLIN, 0};
        const int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return {};
        }
        char buffer[65536];
        const ssize_t count = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // Zero means an orderly close and a negative count means an error; either one ends reading
        // for good.
        if (count <= 0) {
            peerClosed = true;
            return {};
        }
        return std::string(buffer, static_cast<std::size_t>(count));
    }
    return {};
}

std::string RawTcpClient::read(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pending.size() < count) {
        const std::string more = receiveSome(deadline);
        if (more.empty()) {
            break;
        }
        pending += more;
    }
    // Bytes beyond count stay in pending for the next call.
    std::string taken = pending.substr(0, count);
    pending.erase(0, taken.size());
    return taken;
}

std::string RawTcpClient::readUntil(const std::string& delimiter, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // What is already pending is searched first, so a delimiter from an earlier receive is found
    // without waiting.
    std::size_t found = pending.find(delimiter);
    while (found == std::string::npos) {
        const std::string more = receiveSome(deadline);
        if (more.empty()) {
            // On a timeout or close, everything pending is handed back without a delimiter and
            // pending is emptied.
            return std::exchange(pending, {});
        }
        pending += more;
        found = pending.find(delimiter);
    }
    // Example: pending "ab\r\ncd" with the delimiter "\r\n" returns "ab\r\n" and leaves "cd".
    std::string taken = pending.substr(0, found + delimiter.size());
    pending.erase(0, taken.size());
    return taken;
}

std::size_t RawTcpClient::readPaced(std::size_t count, std::size_t bytesPerSecond, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    // Small steps, so that the socket sees a steady reader rather than bursts.
    const std::size_t step = std::max<std::size_t>(bytesPerSecond / 100, 1);
    const auto started = Clock::now();
    const auto deadline = started + timeout;
    std::size_t taken = 0;
    while (taken < count && Clock::now() < deadline) {
        // Each read asks for at most one step and is bounded by the time left before the overall
        // deadline.
        const std::string more = read(std::min(step, count - taken), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                      deadline - Clock::now()));
        if (more.empty()) {
            break;
        }
        taken += more.size();
        std::this_thread::sleep_until(started + std::chrono::microseconds(taken * 1000000 / bytesPerSecond));
    }
    return taken;
}

std::string RawTcpClient::readToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string more = receiveSome(deadline);
        if (more.empty()) {
            return std::exchange(pending, {});
        }
        pending += more;
    }
}

bool RawTcpClient::waitForClose(std::chrono::milliseconds timeout) {
    // The bytes read are dropped; only whether the peer closed counts.
    readToEnd(timeout);
    return peerClosed;
}

std::size_t RawTcpClient::sendWithoutReading(const std::string& bytes, std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::size_t total = 0;
    std::size_t offset = 0;
    while (!peerClosed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd poller{descriptor, POLLOUT, 0};
        // Polls in slices of at most 50 ms, so the deadline is checked often even while the socket
        // never becomes writable.
        const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0 && (poller.revents & (POLLERR | POLLHUP)) != 0) {
            peerClosed = true;
            break;
        }
        if (ready <= 0) {
            continue;
        }
        // MSG_DONTWAIT turns a full send buffer into EAGAIN, which is retried after the next poll,
        // so the send cannot block past the deadline.
        const ssize_t count = ::send(descriptor, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                peerClosed = true;
            }
            continue;
        }
        total += static_cast<std::size_t>(count);
        // The offset wraps, so the bytes repeat: with 10 bytes, offset 8 plus 5 sent gives 3.
        offset = (offset + static_cast<std::size_t>(count)) % bytes.size();
    }
    return total;
}

void RawTcpClient::shutdownSending() {
    ::shutdown(descriptor, SHUT_WR);
}

void RawTcpClient::reset() {
    if (descriptor >= 0) {
        // A linger that is on with zero seconds makes close drop unsent data and send a reset.
        const linger abort{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
}

void RawTcpClient::close() {
    if (descriptor >= 0) {
        ::close(descriptor);
        // With -1 stored, a later close, such as the destructor's after reset, does nothing.
        descriptor = -1;
    }
}

std::vector<std::uint8_t> maskedFrame(std::uint8_t firstByte, const std::string& payload) {
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::vector<std::uint8_t> frame{firstByte};
    // A length up to 125 goes in the second byte; up to 65535 it is 126 plus two big-endian bytes;
    // otherwise it is 127 plus eight. 0x80 sets the mask bit.
    if (payload.size() <= 125) {
        frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
    } else if (payload.size() <= 65535) {
        frame.push_back(0x80 | 126);
        frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        frame.push_back(static_cast<std::uint8_t>(payload.size()));
    } else {
        frame.push_back(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(payload.size()) >> shift));
        }
    }
    frame.insert(frame.end(), key, key + 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Payload byte i is XORed with key byte i mod 4.
        frame.push_back(static_cast<std::uint8_t>(payload[i]) ^ key[i % 4]);
    }
    return frame;
}

std::string unmaskedFrame(std::uint8_t firstByte, const std::string& payload) {
    std::string frame(1, static_cast<char>(firstByte));
    // The same length encoding with the mask bit clear and no key; for example, 200 bytes give
    // 126, 0, 200.
    if (payload.size() <= 125) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 65535) {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>(static_cast<std::uint64_t>(payload.size()) >> shift);
        }
    }
    return frame + payload;
}

std::string upgradeRequest(const std::string& path, const std::string& key) {
    // An empty key leaves the Sec-WebSocket-Key header out entirely.
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
           (key.empty() ? std::string() : "Sec-WebSocket-Key: " + key + "\r\n") + "Sec-WebSocket-Version: 13\r\n\r\n";
}

} // namespace tessaron::test
