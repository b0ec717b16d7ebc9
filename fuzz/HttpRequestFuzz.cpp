// A request head from a client through the parser, the upgrade test and the router with the
// control server's asset routes. A model written apart from the parser (support/HttpHeadModel.h)
// says what every input must give: the request it parses, field by field, or which of the two
// documented exceptions refuses it. So a head that two readers could frame differently (two Host
// lines, Transfer-Encoding beside Content-Length, a field name that is not a token, NUL in a
// value, a Content-Length that is not all digits) is held to its refusal, and a well-formed one to
// being read as sent. A parsed request always gets a response that serialises.
#include "support/HttpHeadModel.h"

#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/Router.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tessaron::http;
using fuzzmodel::HeadVerdict;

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

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const fuzzmodel::ModelHead model = fuzzmodel::readHead(input);
    std::istringstream stream(input);
    HttpRequest request;
    try {
        request = parseHttpRequest(stream);
    } catch (const std::invalid_argument&) {
        check(model.verdict == HeadVerdict::Refused);
        return 0;
    } catch (const std::out_of_range&) {
        check(model.verdict == HeadVerdict::OutOfRange);
        return 0;
    }
    check(model.verdict == HeadVerdict::Parsed);
    const fuzzmodel::ModelRequest& expected = model.request;
    check(request.method == expected.method && request.path == expected.target && request.version == expected.version);
    check(request.headers == expected.fields);
    check(request.contentLength == expected.contentLength && request.chunked == expected.chunked);
    check(request.body.empty());
    if (request.chunked) {
        check(request.hasOnlyChunkedCoding() ==
              (fuzzmodel::listElements(request.getHeader("Transfer-Encoding")) == std::vector<std::string>{"chunked"}));
    }
    if (isWebSocketUpgrade(request)) {
        return 0;
    }
    HttpResponse response;
    assetRouter().dispatch(request, response);
    (void)response.toBytes();
    return 0;
}
