#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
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
    // When set, the response streams: the connection sends the head, then asks for pieces as the
    // peer takes them (each call fills chunk; false means that one was the last) and sends them
    // chunked, unless bodyLength is set. A producer that throws ends the connection with the body
    // incomplete (no closing chunk).
    std::function<bool(std::vector<std::uint8_t>& chunk)> bodyProducer;
    // With bodyProducer: the body's exact length, announced as Content-Length; the pieces go as
    // they are. A producer that ends before that length ends the connection, so the peer sees a
    // body cut short rather than a shorter one that looks complete; bytes past it are not sent.
    std::optional<std::uint64_t> bodyLength;

    bool isStreaming() const { return static_cast<bool>(bodyProducer); }
    // Status line ("HTTP/1.1 ..."), headers, and "Content-Length" unless the response has that
    // exact header already: bodyLength's when it streams with one, else the body's size when the
    // response does not stream and its body is not empty; then the blank line.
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
