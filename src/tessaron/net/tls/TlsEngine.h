#pragma once

// Internal: the plain interface between libtessaron and its TLS library.

#include <cstddef>

namespace tessaron::tls {

// One TLS connection over memory: the owner moves the ciphertext between it and the socket, so
// no socket, asio or OpenSSL type crosses the library boundary. Received ciphertext goes in with
// putInput; what must be sent comes out with takeOutput after every call. One thread at a time.
class TlsEngine {
public:
    enum class Status {
        Done,
        // More ciphertext from the peer is needed; call again once some has been put in.
        WantInput,
        // The peer closed the TLS connection (close_notify).
        Closed,
        // The connection failed; errorCode tells why.
        Failed,
    };

    virtual ~TlsEngine() = default;

    virtual Status handshake() = 0;
    // Done with at least one byte of plaintext in transferred.
    virtual Status read(void* data, std::size_t size, std::size_t& transferred) = 0;
    // Done with every byte taken.
    virtual Status write(const void* data, std::size_t size, std::size_t& transferred) = 0;

    virtual void putInput(const void* data, std::size_t size) = 0;
    virtual std::size_t pendingOutput() const = 0;
    // Up to capacity bytes of the pending output; returns how many.
    virtual std::size_t takeOutput(void* data, std::size_t capacity) = 0;

    // The failure behind the last Failed, for TlsLibrary::errorCategory.
    virtual int errorCode() const = 0;
};

} // namespace tessaron::tls
