#include "tessaron/net/http/HttpRequest.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace tessaron::http {
namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

// The next line without its CR LF; false at the end of the input. A line ended by LF alone is
// refused: the connection frames a head by CR LF CR LF only, so a parser that took a bare LF for
// a line end would read another head than the one framed. The end of the input ends a line too.
bool readLine(std::istream& stream, std::string& line) {
    if (!std::getline(stream, line)) {
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    } else if (!stream.eof()) {
        throw std::invalid_argument("Line ended by LF alone");
    }
    return true;
}

// Digits only (RFC 9110 8.6): no sign, no space, nothing after them.
std::uint64_t parseContentLength(const std::string& value) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("Invalid Content-Length: " + value);
    }
    std::uint64_t length = 0;
    for (const char digit : value) {
        const auto add = static_cast<std::uint64_t>(digit - '0');
        if (length > (UINT64_MAX - add) / 10) {
            throw std::out_of_range("Content-Length out of range: " + value);
        }
        length = length * 10 + add;
    }
    return length;
}

// A field name is a token (RFC 9110 5.6.2): white space before the colon, as in "Host : x", would
// make a name that no lookup finds, so a request would pass for one without that field.
bool isTokenCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte >= 127) {
        return false;
    }
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

// A value holds no NUL, CR or LF (RFC 9110 5.5): a NUL would end the text where a C string reads
// it ("127.0.0.1\0evil.example" read as an address), a lone CR ends a line for other readers.
// Other control characters are kept, as RFC 9110 allows, and escaped where logged.
bool isFieldValue(std::string_view value) {
    return value.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// Lines of one name (ignoring case) are one field: their values joined with commas (RFC 9110
// 5.3), except Host, which names one authority, and Content-Length, whose copies must agree.
// fields maps each lower-cased name to its entry, so that a head of many lines costs no more
// than its length.
void addField(HttpRequest& request, std::unordered_map<std::string, std::string*>& fields, const std::string& name,
              std::string value) {
    std::string key = lowerCased(name);
    const auto known = fields.find(key);
    if (known == fields.end()) {
        fields.emplace(std::move(key), &request.headers.emplace(name, std::move(value)).first->second);
        return;
    }
    std::string& knownValue = *known->second;
    if (key == "host") {
        throw std::invalid_argument("Two Host fields");
    }
    if (key == "content-length") {
        if (value != knownValue) {
            throw std::invalid_argument("Conflicting Content-Length fields");
        }
        return;
    }
    knownValue += ", " + value;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

// "HTTP/" DIGIT "." DIGIT (RFC 9112 2.3).
bool isVersion(std::string_view version) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return version.size() == 8 && version.substr(0, 5) == "HTTP/" && digit(version[5]) && version[6] == '.' &&
           digit(version[7]);
}

// method SP request-target SP HTTP-version (RFC 9112 3), one space apart: a fourth word, a target
// holding a control byte or a version that is not one are refused, not guessed at.
void readRequestLine(const std::string& line, HttpRequest& request) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        throw std::invalid_argument("Request line is not a method, a target and a version");
    }
    request.method = line.substr(0, first);
    request.path = line.substr(first + 1, second - first - 1);
    request.version = line.substr(second + 1);
    if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(), isTokenCharacter)) {
        throw std::invalid_argument("Malformed method");
    }
    if (request.path.empty() || std::any_of(request.path.begin(), request.path.end(), isControl)) {
        throw std::invalid_argument("Malformed request target");
    }
    if (!isVersion(request.version)) {
        throw std::invalid_argument("Malformed HTTP version");
    }
}

// The codings of Transfer-Encoding in order, lower-cased, without the empty elements a list may
// hold (RFC 9110 5.6.1: "chunked," and ", chunked" name chunked alone).
std::vector<std::string> codingsOf(const std::string& value) {
    std::vector<std::string> codings;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view coding = trimOptionalWhitespace(std::string_view(value).substr(start, comma - start));
        if (!coding.empty()) {
            codings.push_back(lowerCased(std::string(coding)));
        }
        start = comma + 1;
    }
    return codings;
}

} // namespace

std::string_view trimOptionalWhitespace(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool HttpRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

std::string HttpRequest::getHeader(const std::string& name) const {
    for (const auto& [headerName, value] : headers) {
        if (equalsIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return "";
}

bool HttpRequest::expectsContinue() const {
    return version != "HTTP/1.0" && equalsIgnoringCase(getHeader("Expect"), "100-continue");
}

HttpRequest parseHttpRequest(std::istream& stream) {
    HttpRequest request;
    std::string line;
    // Empty lines before the request line are ignored (RFC 9112 2.2).
    bool read = readLine(stream, line);
    while (read && line.empty()) {
        read = readLine(stream, line);
    }
    readRequestLine(line, request);

    std::unordered_map<std::string, std::string*> fields;
    while (readLine(stream, line)) {
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isTokenCharacter)) {
            throw std::invalid_argument("Malformed header line");
        }
        const std::string_view value = trimOptionalWhitespace(std::string_view(line).substr(colon + 1));
        if (!isFieldValue(value)) {
            throw std::invalid_argument("Control character in a header value");
        }
        addField(request, fields, line.substr(0, colon), std::string(value));
    }

    if (request.hasHeader("Transfer-Encoding")) {
        // Both framings at once is how one request is read as two (RFC 9112 6.3): refused.
        if (request.hasHeader("Content-Length")) {
            throw std::invalid_argument("Both Transfer-Encoding and Content-Length");
        }
        // Without chunked last (or in HTTP/1.0, which has no transfer codings) the body has no
        // end a server can find (RFC 9112 6.1, 6.3).
        const std::vector<std::string> codings = codingsOf(request.getHeader("Transfer-Encoding"));
        if (codings.empty() || codings.back() != "chunked" || request.version == "HTTP/1.0") {
            throw std::invalid_argument("Transfer-Encoding without chunked last");
        }
        request.chunked = true;
    } else if (request.hasHeader("Content-Length")) {
        request.contentLength = parseContentLength(request.getHeader("Content-Length"));
    }
    return request;
}

bool HttpRequest::hasOnlyChunkedCoding() const {
    return !chunked || codingsOf(getHeader("Transfer-Encoding")) == std::vector<std::string>{"chunked"};
}

bool isWebSocketUpgrade(const HttpRequest& request) {
    if (request.method != "GET" || !request.hasHeader("Upgrade") || !request.hasHeader("Connection") ||
        request.contentLength != 0 || request.chunked) {
        return false;
    }
    return lowerCased(request.getHeader("Upgrade")).find("websocket") != std::string::npos &&
           lowerCased(request.getHeader("Connection")).find("upgrade") != std::string::npos;
}

} // namespace tessaron::http
