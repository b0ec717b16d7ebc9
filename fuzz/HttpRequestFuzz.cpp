// A request head from a client through the parser, the upgrade test and the router with the
// control server's asset routes: any input either parses or is refused with one of the two
// documented exceptions, and a parsed request always gets a response that serialises.
#include "tessaron/net/http/HttpRequest.h"
#include "tessaron/net/http/Router.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    HttpRequest request;
    try {
        request = parseHttpRequest(stream);
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    if (isWebSocketUpgrade(request)) {
        return 0;
    }
    HttpResponse response;
    assetRouter().dispatch(request, response);
    (void)response.toBytes();
    return 0;
}
