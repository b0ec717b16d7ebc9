/*
 * Tests HttpResponse serialisation. toBytes writes the status line, the headers in the order of
 * the header map and then the body. It adds a Content-Length only when there is a body and no
 * header spelled exactly "Content-Length" is set. A response with a bodyProducer counts as
 * streaming, and only its head is checked.
 */
#include "tessaron/net/http/HttpResponse.h"

#include "support/BytesText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron::http {
namespace {

// Copies the text's bytes into the body of the response, which was passed by value, and returns
// it.
HttpResponse withBody(HttpResponse response, const std::string& body) {
    response.body.assign(body.begin(), body.end());
    return response;
}

TEST(HttpResponse, SerialisesStatusHeadersAndABodyLength) {
    HttpResponse created;
    created.statusCode = 201;
    created.statusMessage = "Created";

    HttpResponse explicitLength = withBody(HttpResponse{}, "abc");
    explicitLength.headers["Content-Length"] = "99";

    HttpResponse otherCaseLength = withBody(HttpResponse{}, "abc");
    otherCaseLength.headers["content-length"] = "3";

    // The "ignored" body is never written. With bodyProducer set, serializeHead gives only the
    // status line and Transfer-Encoding, with no Content-Length for the 7 bytes in body.
    HttpResponse streaming = withBody(HttpResponse{}, "ignored");
    streaming.headers["Transfer-Encoding"] = "chunked";
    streaming.bodyProducer = [](std::vector<std::uint8_t>&) { return false; };

    // The output order "A", "a", "b" is the byte order of the header map, not the order in which
    // the headers were inserted.
    HttpResponse ordered;
    ordered.headers["b"] = "2";
    ordered.headers["A"] = "1";
    ordered.headers["a"] = "0";

    const std::vector<std::pair<HttpResponse, std::string>> cases = {
        {makeNotFoundResponse(),
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n\r\n404 Not Found"},
        {makeMethodNotAllowedResponse(),
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain\r\nContent-Length: 22\r\n\r\n"
         "405 Method Not Allowed"},
        {makeUriTooLongResponse(),
         "HTTP/1.1 414 URI Too Long\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n\r\n414 URI Too Long"},
        {makeOkResponse("{}", "application/json"),
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
        {created, "HTTP/1.1 201 Created\r\n\r\n"},
        {explicitLength, "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nabc"},
        {otherCaseLength, "HTTP/1.1 200 OK\r\ncontent-length: 3\r\nContent-Length: 3\r\n\r\nabc"},
        {ordered, "HTTP/1.1 200 OK\r\nA: 1\r\na: 0\r\nb: 2\r\n\r\n"},
    };
    for (const auto& [response, expected] : cases) {
        EXPECT_FALSE(response.isStreaming());
        EXPECT_EQ(test::textOf(response.toBytes()), expected);
    }
    EXPECT_TRUE(streaming.isStreaming());
    EXPECT_EQ(streaming.serializeHead(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
}

} // namespace
} // namespace tessaron::http
