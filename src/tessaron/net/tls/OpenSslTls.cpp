// The TLS library (libtessaron-tls.so): TlsContext and TlsEngine over OpenSSL, with memory BIOs in
// place of a socket. Only this file includes OpenSSL, so only a process that starts a TLS server
// or client loads libssl and libcrypto.

#include "tessaron/net/tls/TlsContext.h"
#include "tessaron/net/tls/TlsEngine.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaron::tls {
namespace {

// A failure that OpenSSL put no error on the queue for.
constexpr int unexplainedFailure = INT_MAX;
// A failed certificate check travels as an error of the library number OpenSSL leaves to
// applications, its reason being the verify result (X509_V_ERR_...), so that its text can name the
// check that failed rather than only "certificate verify failed".
constexpr int verifyResultLibrary = ERR_LIB_USER;

// The oldest error on the thread's queue (the cause; later ones describe its effects), and an
// empty queue for the next call.
int takeError() {
    const unsigned long error = ::ERR_get_error();
    ::ERR_clear_error();
    return error == 0 ? unexplainedFailure : static_cast<int>(static_cast<std::uint32_t>(error));
}

class OpenSslEngine final : public TlsEngine {
public:
    OpenSslEngine(SSL_CTX* context, bool isServer, const std::string& host, bool hostIsAddress)
        : ssl(::SSL_new(context)) {
        if (ssl == nullptr) {
            throw std::bad_alloc();
        }
        BIO* input = ::BIO_new(::BIO_s_mem());
        BIO* output = ::BIO_new(::BIO_s_mem());
        // An empty input asks for more rather than reading as the end of the stream.
        BIO_set_mem_eof_return(input, -1);
        ::SSL_set_bio(ssl, input, output);
        outputBio = output;
        if (isServer) {
            ::SSL_set_accept_state(ssl);
            return;
        }
        ::SSL_set_connect_state(ssl);
        if (hostIsAddress) {
            ::X509_VERIFY_PARAM_set1_ip_asc(::SSL_get0_param(ssl), host.c_str());
        } else {
            // Server names are host names only (RFC 6066): an address goes without one.
            SSL_set_tlsext_host_name(ssl, host.c_str());
            ::SSL_set1_host(ssl, host.c_str());
        }
    }

    ~OpenSslEngine() override { ::SSL_free(ssl); }

    Status handshake() override {
        ::ERR_clear_error();
        return finish(::SSL_do_handshake(ssl));
    }

    Status read(void* data, std::size_t size, std::size_t& transferred) override {
        ::ERR_clear_error();
        transferred = 0;
        return finish(::SSL_read_ex(ssl, data, size, &transferred));
    }

    Status write(const void* data, std::size_t size, std::size_t& transferred) override {
        ::ERR_clear_error();
        transferred = 0;
        return finish(::SSL_write_ex(ssl, data, size, &transferred));
    }

    void putInput(const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const char*>(data);
        while (size > 0) {
            const int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
            ::BIO_write(::SSL_get_rbio(ssl), bytes, chunk);
            bytes += chunk;
            size -= static_cast<std::size_t>(chunk);
        }
    }

    std::size_t pendingOutput() const override { return BIO_ctrl_pending(outputBio); }

    std::size_t takeOutput(void* data, std::size_t capacity) override {
        const int taken = ::BIO_read(outputBio, data, static_cast<int>(std::min<std::size_t>(capacity, INT_MAX)));
        return taken > 0 ? static_cast<std::size_t>(taken) : 0;
    }

    int errorCode() const override { return lastError; }

private:
    Status finish(int result) {
        if (result > 0) {
            return Status::Done;
        }
        switch (::SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ:
            return Status::WantInput;
        case SSL_ERROR_ZERO_RETURN:
            return Status::Closed;
        default:
            lastError = takeError();
            if (lastError != unexplainedFailure && ERR_GET_LIB(static_cast<std::uint32_t>(lastError)) == ERR_LIB_SSL &&
                ERR_GET_REASON(static_cast<std::uint32_t>(lastError)) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
                const long verifyResult = ::SSL_get_verify_result(ssl);
                if (verifyResult != X509_V_OK) {
                    lastError = static_cast<int>(ERR_PACK(verifyResultLibrary, 0, verifyResult));
                }
            }
            return Status::Failed;
        }
    }

    SSL* ssl;
    BIO* outputBio = nullptr;
    int lastError = 0;
};

class OpenSslContext final : public TlsContext {
public:
    OpenSslContext(SSL_CTX* context, bool isServer) : context(context), isServer(isServer) {}
    ~OpenSslContext() override { ::SSL_CTX_free(context); }

    std::unique_ptr<TlsEngine> createEngine(const std::string& host, bool hostIsAddress) override {
        return std::make_unique<OpenSslEngine>(context, isServer, host, hostIsAddress);
    }

private:
    SSL_CTX* context;
    const bool isServer;
};

// The context, or null with the error code set.
SSL_CTX* makeContext(const TlsSettings& settings, int& errorCode) {
    // OpenSSL frees its global state at exit unless told not to, while a TLS connection on a
    // thread that the host left running may still use it: kept for the process, as the library's
    // statics are (ProcessLifetime).
    static const bool initialised = ::OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    static_cast<void>(initialised);
    ::ERR_clear_error();
    SSL_CTX* context = ::SSL_CTX_new(settings.isServer ? ::TLS_server_method() : ::TLS_client_method());
    if (context == nullptr) {
        errorCode = takeError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION);
    bool ready = true;
    if (settings.isServer) {
        ready = ::SSL_CTX_use_certificate_chain_file(context, settings.certificateChainFile.c_str()) == 1 &&
                ::SSL_CTX_use_PrivateKey_file(context, settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) == 1;
    } else {
        ready = ::SSL_CTX_set_default_verify_paths(context) == 1;
        ::SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    }
    if (!ready) {
        errorCode = takeError();
        ::SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

} // namespace
} // namespace tessaron::tls

// The entry points TlsLibrary looks up when it loads this library.
extern "C" __attribute__((visibility("default"))) tessaron::tls::TlsContext*
tessaron_createTlsContext(const tessaron::tls::TlsSettings* settings, int* errorCode) {
    try {
        if (SSL_CTX* context = tessaron::tls::makeContext(*settings, *errorCode)) {
            return new tessaron::tls::OpenSslContext(context, settings->isServer);
        }
    } catch (const std::exception&) {
        *errorCode = tessaron::tls::unexplainedFailure;
    }
    return nullptr;
}

// "reason (library)" for an error code of an engine or a context; a failed certificate check
// names the check ("certificate verify failed: hostname mismatch"), and a peer that does not
// speak our TLS version is told as such.
extern "C" __attribute__((visibility("default"))) void tessaron_describeTlsError(int code, std::string* text) {
    if (code == tessaron::tls::unexplainedFailure) {
        *text = "TLS connection failed";
        return;
    }
    // Back through 32 bits unsigned: a system error's code has the top bit set.
    const auto error = static_cast<unsigned long>(static_cast<std::uint32_t>(code));
    if (ERR_GET_LIB(error) == tessaron::tls::verifyResultLibrary) {
        *text = std::string("certificate verify failed: ") +
                ::X509_verify_cert_error_string(static_cast<long>(ERR_GET_REASON(error)));
        return;
    }
    const char* reason = ::ERR_reason_error_string(error);
    const char* library = ::ERR_lib_error_string(error);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && reason != nullptr &&
        (ERR_GET_REASON(error) == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
         ERR_GET_REASON(error) == SSL_R_UNSUPPORTED_PROTOCOL)) {
        // The peer refused TLS 1.2, or chose a version other than it.
        *text = std::string("TLS version mismatch: the peer does not speak TLS 1.2 (") + reason + ")";
        return;
    }
    *text = reason != nullptr ? reason : "TLS error " + std::to_string(code);
    if (library != nullptr) {
        *text += std::string(" (") + library + ")";
    }
}
