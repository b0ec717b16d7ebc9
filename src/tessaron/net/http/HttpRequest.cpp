#include "tessaron/net/http/HttpRequest.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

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

void dropTrailingCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
}

std::uint64_t parseContentLength(const std::string& value) {
    try {
        return std::stoull(value, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("Invalid Content-Length: " + value);
    } catch (const std::out_of_range&) {
        throw std::out_of_range("Content-Length out of range: " + value);
    }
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
    std::getline(stream, line);
    dropTrailingCarriageReturn(line);
    std::istringstream requestLine(line);
    requestLine >> request.method >> request.path >> request.version;

    while (std::getline(stream, line)) {
        dropTrailingCarriageReturn(line);
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string_view value = trimOptionalWhitespace(std::string_view(line).substr(colon + 1));
        request.headers[line.substr(0, colon)] = std::string(value);
    }

    if (request.hasHeader("Content-Length")) {
        request.contentLength = parseContentLength(request.getHeader("Content-Length"));
    }
    return request;
}

bool isWebSocketUpgrade(const HttpRequest& request) {
    if (request.method != "GET" || !request.hasHeader("Upgrade") || !request.hasHeader("Connection") ||
        request.contentLength != 0) {
        return false;
    }
    return lowerCased(request.getHeader("Upgrade")).find("websocket") != std::string::npos &&
           lowerCased(request.getHeader("Connection")).find("upgrade") != std::string::npos;
}

} // namespace tessaron::http
