/*
 * Builds responses and turns them into bytes. makeTextResponse fills the status, reason,
 * Content-Type and body, and the plain-error and OK helpers wrap it. serializeHead and toBytes
 * produce what the connection sends.
 */
#include "tessaron/net/http/HttpResponse.h"

namespace tessaron::http {
namespace {

HttpResponse makeTextResponse(std::int32_t statusCode, const std::string& statusMessage, const std::string& body,
                              const std::string& contentType) {
    HttpResponse response;
    response.statusCode = statusCode;
    response.statusMessage = statusMessage;
    response.headers["Content-Type"] = contentType;
    response.body.assign(body.begin(), body.end());
    return response;
}

} // namespace

HttpResponse makePlainError(std::int32_t statusCode, const std::string& statusMessage) {
    // The body repeats the status line's code and reason: 404 with "Not Found" gives the 13-byte
    // body "404 Not Found".
    return makeTextResponse(statusCode, statusMessage, std::to_string(statusCode) + " " + statusMessage,
                            "text/plain");
}

std::string HttpResponse::serializeHead() const {
    std::string head = "HTTP/1.1 " + std::to_string(statusCode) + " " + statusMessage + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    // Exact-case lookup, unlike the request's header lookups.
    if (headers.find("Content-Length") == headers.end()) {
        // A streaming response without bodyLength gets no Content-Length here, and neither does a
        // response that does not stream and has an empty body. A non-streaming 13-byte body gets
        // "Content-Length: 13".
        if (isStreaming() && bodyLength) {
            head += "Content-Length: " + std::to_string(*bodyLength) + "\r\n";
        } else if (!isStreaming() && !body.empty()) {
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
    }
    head += "\r\n";
    return head;
}

std::vector<std::uint8_t> HttpResponse::toBytes() const {
    const std::string head = serializeHead();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(head.size() + body.size());
    bytes.insert(bytes.end(), head.begin(), head.end());
    // The body vector is appended as it is, so nothing a bodyProducer would yield is part of these
    // bytes.
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

HttpResponse makeNotFoundResponse() {
    return makePlainError(404, "Not Found");
}

HttpResponse makeMethodNotAllowedResponse() {
    return makePlainError(405, "Method Not Allowed");
}

HttpResponse makeUriTooLongResponse() {
    return makePlainError(414, "URI Too Long");
}

HttpResponse makeOkResponse(const std::string& body, const std::string& contentType) {
    return makeTextResponse(200, "OK", body, contentType);
}

} // namespace tessaron::http
