#include "tessaron/net/tls/TlsLibrary.h"

#include "tessaron/core/SiblingLibrary.h"

#include <string>

namespace tessaron::tls {
namespace {

// Defined in the TLS library (OpenSslTls.cpp).
using CreateFunction = TlsContext* (*)(const TlsSettings* settings, int* errorCode);
using DescribeFunction = void (*)(int code, std::string* text);

// Never destroyed, as the category below: a server's or client's thread may still use them while
// the process exits.
const SiblingLibrary& library() {
    static const auto& loaded = *new SiblingLibrary(SiblingLibrary::load(
        "libtessaron-tls.so", {"tessaron_createTlsContext", "tessaron_describeTlsError"}, "TLS library"));
    return loaded;
}

class TlsErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tls"; }

    std::string message(int code) const override {
        // Codes come only from contexts and engines, so the library is loaded by now.
        std::string text = "TLS error " + std::to_string(code);
        if (library().isLoaded()) {
            reinterpret_cast<DescribeFunction>(library().entries[1])(code, &text);
        }
        return text;
    }
};

} // namespace

std::shared_ptr<TlsContext> TlsLibrary::createContext(const TlsSettings& settings) {
    if (!library().isLoaded()) {
        throw std::system_error(std::make_error_code(std::errc::not_supported), library().failure);
    }
    int errorCode = 0;
    TlsContext* context = reinterpret_cast<CreateFunction>(library().entries[0])(&settings, &errorCode);
    if (context == nullptr) {
        throw std::system_error(errorCode, errorCategory(),
                                settings.isServer ? "TLS certificate or key" : "TLS trusted certificates");
    }
    return std::shared_ptr<TlsContext>(context);
}

const std::error_category& TlsLibrary::errorCategory() {
    static const auto& category = *new TlsErrorCategory;
    return category;
}

} // namespace tessaron::tls
