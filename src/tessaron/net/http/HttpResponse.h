#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessaron::http {

// A response filled in place by a route handler. There is no table of reason phrases: whoever
// sets statusCode sets statusMessage with it. Copyable; callables that must share state between
// copies capture shared pointers.
struct TESSARON_API HttpResponse {
    std::int32_t statusCode = 200;
    std::string statusMessage = "OK";
    // Serialised in map order, names and values as stored.
    std::map<std::string, std::string> headers;
    std::vector<std::uint8_t> body;
    // When set, the response streams: the connection sends the head, then asks for chunks (each
    // call fills chunk; false means that one was the last) and sends them chunked.
    std::function<bool(std::vector<std::uint8_t>& chunk)> bodyProducer;

    bool isStreaming() const { return static_cast<bool>(bodyProducer); }
    // Status line ("HTTP/1.1 ..."), headers, and "Content-Length" unless the response streams,
    // has that exact header already or has an empty body; then the blank line.
    std::string serializeHead() const;
    // serializeHead followed by the body: the bytes of every response that does not stream.
    std::vector<std::uint8_t> toBytes() const;
};

// 404 "Not Found", body "404 Not Found", Content-Type text/plain.
TESSARON_API HttpResponse makeNotFoundResponse();
// 405 "Method Not Allowed", body "405 Method Not Allowed", Content-Type text/plain.
TESSARON_API HttpResponse makeMethodNotAllowedResponse();
// 414 "URI Too Long", body "414 URI Too Long", Content-Type text/plain: a request target longer
// than maxRegexInputLength.
TESSARON_API HttpResponse makeUriTooLongResponse();
// The status and reason with the body "<code> <reason>", Content-Type text/plain (as
// makeNotFoundResponse): the refusals of the server's connections (400, 403, 431).
TESSARON_API HttpResponse makePlainError(std::int32_t statusCode, const std::string& statusMessage);
// 200 "OK" with the text as body and the given Content-Type.
TESSARON_API HttpResponse makeOkResponse(const std::string& body, const std::string& contentType);

} // namespace tessaron::http
