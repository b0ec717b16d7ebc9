// Any text as the WebSocket client's URL: it parses into components that come from the text, or
// is refused with std::invalid_argument.
#include "tessaron/net/http/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    tessaron::http::Url url;
    try {
        url = tessaron::http::Url::parse(text);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::string authority = url.getPort().empty() ? url.getHost() : url.getHost() + ":" + url.getPort();
    if (text.find(authority) == std::string::npos || text.find(url.getPath()) == std::string::npos ||
        url.getPath().find_first_of("?#") != std::string::npos ||
        url.getPort().find_first_not_of("0123456789") != std::string::npos) {
        std::abort();
    }
    return 0;
}
