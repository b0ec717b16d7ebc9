#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron::test {

// A blocking TCP peer on the loopback interface that sends exactly the bytes a test gives it and
// shows exactly what came back: for handshakes, malformed input and frame bytes that no real
// client would send. Every wait is bounded.
class RawTcpClient {
public:
    // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
    explicit RawTcpClient(int port);
    // From another loopback address (such as "127.0.0.2"): a peer the server tells apart.
    RawTcpClient(int port, const std::string& fromAddress);
    // A socket that connects later (when no descriptor may be left for it then).
    RawTcpClient();
    // Takes over a connected socket (the peer a RawTcpListener accepted).
    struct Connected {
        int descriptor;
    };
    explicit RawTcpClient(Connected connected);
    void connect(int port, const std::string& fromAddress = "");
    // Sets SO_RCVBUF; before connect, so that the window the peer sees is this small from the
    // start, as on a slow link.
    void limitReceiveBuffer(int bytes);
    ~RawTcpClient();
    RawTcpClient(const RawTcpClient&) = delete;
    RawTcpClient& operator=(const RawTcpClient&) = delete;

    // False when the peer has gone (the bytes may be partly sent).
    bool send(const std::string& bytes);
    bool send(const std::vector<std::uint8_t>& bytes);
    // Sends the bytes at about bytesPerSecond, a hundredth of a second's worth at a time, as a
    // sender on a slow link, and reads nothing meanwhile. Answers how many went out: fewer when the
    // peer went away.
    std::size_t sendPaced(const std::string& bytes, std::size_t bytesPerSecond);
    // Up to count bytes: fewer when the connection ended or the time ran out.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Up to and including the delimiter; everything received when it never came.
    std::string readUntil(const std::string& delimiter, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads up to count bytes at about bytesPerSecond, as a reader on a slow link, and drops them:
    // fewer when the connection ended or the time ran out. Answers how many.
    std::size_t readPaced(std::size_t count, std::size_t bytesPerSecond, std::chrono::milliseconds timeout);
    // Everything until the peer closes (or the time runs out).
    std::string readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the peer closed (or reset) the connection within the time; bytes that arrive
    // first are dropped.
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends the bytes over and over for the time given, as far as the peer takes them, and never
    // reads: a peer that does not read its replies. Answers how many bytes went out; stops early
    // when the peer has ended the connection (ended() then tells).
    std::size_t sendWithoutReading(const std::string& bytes, std::chrono::milliseconds duration);
    bool ended() const { return peerClosed; }
    // Half-closes: the peer reads the end of our data.
    void shutdownSending();
    // Closes at once, as a client that goes away.
    void close();
    // Resets the connection (a close with a zero linger): the peer gets a reset, not an end.
    void reset();

private:
    // One read; empty when the time ran out or the connection ended (ended() then tells).
    std::string receiveSome(std::chrono::steady_clock::time_point deadline);

    int descriptor = -1;
    // Set by a reading thread, read by a sending one.
    std::atomic<bool> peerClosed{false};
    std::string pending;
};

// The frame a client would send (FIN set, masked with a fixed key), and the frame a server sends
// (unmasked), for byte-exact comparisons.
std::vector<std::uint8_t> maskedFrame(std::uint8_t firstByte, const std::string& payload);
std::string unmaskedFrame(std::uint8_t firstByte, const std::string& payload);

// An upgrade request for the path with the given key.
std::string upgradeRequest(const std::string& path, const std::string& key = "dGhlIHNhbXBsZSBub25jZQ==");

} // namespace tessaron::test
