#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/net/http/HttpResponse.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron::http {

// One request as parsed from a connection's bytes (parseHttpRequest checks its framing); nothing
// of it is normalised.
struct TESSARON_API HttpRequest {
    // As received: a lower-case method stays lower-case.
    std::string method;
    // The request target as received, query included, not decoded.
    std::string path;
    std::string version;
    // Names keep their case, so names differing only in case are separate entries; use
    // hasHeader and getHeader for lookups.
    std::map<std::string, std::string> headers;
    // Empty after parsing; the connection fills it when it reads a body whole. A handler that
    // answers later may move it out (handlers see the request as const, hence mutable).
    mutable std::vector<std::uint8_t> body;
    // 0 without a Content-Length header.
    std::uint64_t contentLength = 0;
    // The body comes in chunks (Transfer-Encoding), its length unknown until its last chunk: the
    // connection always hands it to the handler piecewise, through onBodyChunk.
    bool chunked = false;

    // Installed by a handler that wants a large body piecewise (handlers see the request as
    // const, hence mutable): called per received piece; false stops the transfer.
    mutable std::function<bool(const std::vector<std::uint8_t>& chunk, bool isLast)> onBodyChunk;
    // Called once at the end of a streamed body.
    mutable std::function<void(bool success, const std::string& error)> onBodyComplete;
    // Set by a handler that installs its body callbacks later, on another thread (once a busy
    // thread has said where the body goes): the connection keeps what arrives meanwhile, within
    // the server's memory total, and reads no further while that has no room. The handler then
    // calls startBody with its callbacks, or answers through sendResponse (the rest of the body
    // is then dropped unread).
    mutable bool bodyDeferred = false;
    // Installed by the connection; any thread, once: the kept pieces go to onChunk in order, and
    // the rest as it comes.
    mutable std::function<void(std::function<bool(const std::vector<std::uint8_t>& chunk, bool isLast)> onChunk,
                               std::function<void(bool success, const std::string& error)> onComplete)>
        startBody;
    // Installed by the connection before the request is handled, so that a response can be sent
    // after the handler has returned.
    mutable std::function<void(const HttpResponse& response)> sendResponse;
    // Set by a handler that answers later through sendResponse (from another thread, say): the
    // connection then sends nothing when the handler returns.
    mutable bool responseDeferred = false;

    // Names compared ignoring ASCII letter case.
    bool hasHeader(const std::string& name) const;
    // The value of the first matching header in map order; "" when there is none.
    std::string getHeader(const std::string& name) const;
    // The client holds its body back until "100 Continue" comes: "Expect: 100-continue" (ignoring
    // case), except in an HTTP/1.0 request, whose expectation a server ignores (RFC 9110 10.1.1).
    bool expectsContinue() const;
    // False when the body is coded with more than chunked ("gzip, chunked", "chunked, chunked"),
    // which the server does not undo: answered 501.
    bool hasOnlyChunkedCoding() const;
};

// The text without the spaces and tabs around it: a header field's value without its optional
// whitespace.
TESSARON_API std::string_view trimOptionalWhitespace(std::string_view text);

// Reads the request line and the header block from a stream positioned at the start of a
// request, and nothing after the blank line. Empty lines before the request line are skipped
// (RFC 9112 2.2); every line ends with CR LF (the last may end with the input). The request line
// is a method (a token), a target without control bytes and a version "HTTP/<digit>.<digit>", one
// space apart; the version is not checked further (the server answers 505 to one it does not
// speak). Values lose the spaces and tabs around them, and lines of one name (ignoring case)
// become one field, their values joined by ", ". Empty elements of Transfer-Encoding's list are
// ignored. What would let two readers frame the request differently throws
// std::invalid_argument: a line ended by LF alone, a request line of other words, a line that is
// not a token name and a colon (white space before the colon included), a value holding NUL or
// CR, two Host lines, Content-Length lines that differ or one that is not all digits (above 64
// bits: std::out_of_range), Transfer-Encoding beside Content-Length, or one whose last coding is
// not chunked or that comes in HTTP/1.0. The server answers each with 400.
TESSARON_API HttpRequest parseHttpRequest(std::istream& stream);

// A GET with "Upgrade" containing "websocket" and "Connection" containing "upgrade" (both ignoring
// case) and no body.
TESSARON_API bool isWebSocketUpgrade(const HttpRequest& request);

} // namespace tessaron::http
