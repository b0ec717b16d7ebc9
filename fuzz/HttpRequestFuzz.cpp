// A request head from a client through the parser, the upgrade test and the router with the
// control server's asset routes: any input either parses or is refused with one of the two
// documented exceptions, and a parsed request always gets a response that serialises. A model of
// the framing (RFC 9112) checks both ways: a parsed head is one the connection frames alike (lines
// ended by CR LF, a request line of three words, a target without control bytes, chunked last
// among Transfer-Encoding's non-empty elements), and a plain well-formed head is never refused.
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/Router.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tessaron::http;

const Router& assetRouter() {
    static const Router router = [] {
        Router built;
        const auto echo = [](const HttpRequest&, HttpResponse& response, const RouteParams& params) {
            std::string text;
            for (const auto& [name, value] : params) {
                text += name + "=" + value + "\n";
            }
            response = makeOkResponse(text, "text/plain");
        };
        built.addRoute(HttpMethod::GET, "/assets/{type:system|user|output}/{filepath:.+}", echo);
        built.addRoute(HttpMethod::HEAD, "/assets/{type:system|user|output}/{filepath:.+}", echo);
        built.addRoute(HttpMethod::POST, "/assets/{type:system|user|output}", echo);
        built.addRoute(HttpMethod::OPTIONS, "/assets/*", echo);
        return built;
    }();
    return router;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 32 && byte < 127 && std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
    });
}

bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 || byte == 127;
    });
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

bool isVersion(std::string_view version) {
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' && version[5] <= '9' &&
           version[6] == '.' && version[7] >= '0' && version[7] <= '9';
}

// The head as the model frames it: the lines up to the blank one, after any empty lines before the
// request line, each of which must end with CR LF (the input's end may end the last).
struct ModelHead {
    bool framed = true;
    std::vector<std::string> lines;
};

ModelHead frame(std::string_view input) {
    ModelHead head;
    bool started = false;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (end != std::string_view::npos) {
            if (line.empty() || line.back() != '\r') {
                head.framed = false;
                return head;
            }
            line.remove_suffix(1);
        } else if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
        if (line.empty() && started) {
            break;
        }
        if (!line.empty()) {
            started = true;
            head.lines.emplace_back(line);
        }
    }
    return head;
}

// Three words one space apart: method, target, version.
bool isRequestLine(std::string_view line) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view target = line.substr(first + 1, second - first - 1);
    return isToken(line.substr(0, first)) && !target.empty() && !hasControl(target) &&
           isVersion(line.substr(second + 1));
}

// A header line no rule refuses: a token name, a colon, a value without NUL, CR or LF, and not a
// field that frames the body or names the host (those have rules of their own).
bool isPlainField(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
        return false;
    }
    const std::string name = lowered(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    return name != "host" && name != "content-length" && name != "transfer-encoding" &&
           value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Transfer-Encoding's elements in lower case, without the empty ones (RFC 9110 5.6.1).
std::vector<std::string> codings(std::string_view value) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view element = trimOptionalWhitespace(value.substr(start, comma - start));
        if (!element.empty()) {
            found.push_back(lowered(element));
        }
        start = comma + 1;
    }
    return found;
}

// One Transfer-Encoding line naming chunked alone, empty elements aside, in HTTP/1.1.
bool isPlainChunked(std::string_view line, std::string_view requestLine) {
    const std::size_t colon = line.find(':');
    return colon != std::string_view::npos && lowered(line.substr(0, colon)) == "transfer-encoding" &&
           requestLine.substr(requestLine.size() - 8) == "HTTP/1.1" &&
           line.substr(colon + 1).find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos &&
           codings(line.substr(colon + 1)) == std::vector<std::string>{"chunked"};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const ModelHead model = frame(input);
    bool plain = model.framed && !model.lines.empty() && isRequestLine(model.lines.front());
    int chunkedLines = 0;
    for (std::size_t i = 1; plain && i < model.lines.size(); ++i) {
        const bool chunked = isPlainChunked(model.lines[i], model.lines.front());
        chunkedLines += chunked ? 1 : 0;
        plain = isPlainField(model.lines[i]) || (chunked && chunkedLines == 1);
    }
    std::istringstream stream(input);
    HttpRequest request;
    try {
        request = parseHttpRequest(stream);
    } catch (const std::invalid_argument&) {
        if (plain) {
            std::abort();  // a well-formed head refused
        }
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    // Parsed: framed as the connection frames it, with a request line of three words.
    if (!model.framed || model.lines.empty() || !isRequestLine(model.lines.front()) ||
        model.lines.front() != request.method + " " + request.path + " " + request.version) {
        std::abort();
    }
    if (request.chunked) {
        const std::vector<std::string> listed = codings(request.getHeader("Transfer-Encoding"));
        if (listed.empty() || listed.back() != "chunked" ||
            request.hasOnlyChunkedCoding() != (listed == std::vector<std::string>{"chunked"})) {
            std::abort();
        }
    }
    if (isWebSocketUpgrade(request)) {
        return 0;
    }
    HttpResponse response;
    assetRouter().dispatch(request, response);
    (void)response.toBytes();
    return 0;
}
