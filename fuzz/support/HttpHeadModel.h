// A request head as the server promises to read it, written apart from the parser for the fuzz
// targets to hold it to: what it parses and what it refuses. Lines end with CR LF (the input's
// end may end the last), empty lines before the request line are skipped, the request line is
// three words one space apart, and every line after it up to an empty one is a field. Refused:
// a line ended by LF alone; a method that is not a token, a target that is empty or holds a
// control byte, a version other than "HTTP/" digit "." digit; a field line whose name (before the
// first colon) is not a token; a value (without its spaces and tabs around it) holding NUL or CR;
// a second Host line; Content-Length lines that differ; Transfer-Encoding beside Content-Length,
// without chunked as its last non-empty element, or in HTTP/1.0; a Content-Length that is not all
// digits. One of digits past 64 bits is out of range. Lines of one name (ignoring case) are one
// field under the first line's spelling, their values joined by ", ".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzmodel {

struct ModelRequest {
    std::string method;
    std::string target;
    std::string version;
    std::map<std::string, std::string> fields;
    std::uint64_t contentLength = 0;
    bool chunked = false;
};

enum class HeadVerdict { Parsed, Refused, OutOfRange };

struct ModelHead {
    HeadVerdict verdict = HeadVerdict::Refused;
    ModelRequest request;
};

inline bool isTokenByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
        return false;
    }
    for (const char separator : std::string_view("\"(),/:;<=>?@[\\]{}")) {
        if (c == separator) {
            return false;
        }
    }
    return true;
}

inline bool isToken(std::string_view text) {
    for (const char c : text) {
        if (!isTokenByte(c)) {
            return false;
        }
    }
    return !text.empty();
}

inline std::string asciiLower(std::string_view text) {
    std::string lower;
    for (const char c : text) {
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return lower;
}

inline std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Transfer-Encoding's non-empty elements, lower-cased.
inline std::vector<std::string> listElements(std::string_view value) {
    std::vector<std::string> elements;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = withoutBlanks(rest.substr(0, comma));
        if (!element.empty()) {
            elements.push_back(asciiLower(element));
        }
        if (comma == std::string_view::npos) {
            return elements;
        }
        rest.remove_prefix(comma + 1);
    }
}

// Splits off the head's lines: false for a line ended by LF alone before the head ended.
inline bool headLines(std::string_view input, std::vector<std::string_view>& lines) {
    bool requestLineSeen = false;
    while (!input.empty()) {
        std::string_view line;
        const std::size_t lf = input.find('\n');
        if (lf == std::string_view::npos) {
            line = input;
            input = {};
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
        } else {
            if (lf == 0 || input[lf - 1] != '\r') {
                return false;
            }
            line = input.substr(0, lf - 1);
            input.remove_prefix(lf + 1);
        }
        if (line.empty()) {
            if (requestLineSeen) {
                return true;
            }
            continue;
        }
        requestLineSeen = true;
        lines.push_back(line);
    }
    return true;
}

inline bool readRequestLine(std::string_view line, ModelRequest& request) {
    std::vector<std::string_view> words;
    std::size_t from = 0;
    for (;;) {
        const std::size_t space = line.find(' ', from);
        words.push_back(line.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
        if (space == std::string_view::npos) {
            break;
        }
        from = space + 1;
    }
    if (words.size() != 3 || !isToken(words[0]) || words[1].empty()) {
        return false;
    }
    for (const char c : words[1]) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    const std::string_view version = words[2];
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || !digit(version[5]) || version[6] != '.' ||
        !digit(version[7])) {
        return false;
    }
    request.method = std::string(words[0]);
    request.target = std::string(words[1]);
    request.version = std::string(version);
    return true;
}

inline ModelHead readHead(std::string_view input) {
    ModelHead head;
    std::vector<std::string_view> lines;
    if (!headLines(input, lines) || lines.empty() || !readRequestLine(lines[0], head.request)) {
        return head;
    }
    ModelRequest& request = head.request;
    // Lower-cased name -> the spelling its first line gave.
    std::map<std::string, std::string> spelling;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string_view::npos || !isToken(lines[i].substr(0, colon))) {
            return head;
        }
        const std::string name(lines[i].substr(0, colon));
        const std::string value(withoutBlanks(lines[i].substr(colon + 1)));
        if (value.find('\0') != std::string::npos || value.find('\r') != std::string::npos) {
            return head;
        }
        const std::string key = asciiLower(name);
        const auto seen = spelling.find(key);
        if (seen == spelling.end()) {
            spelling[key] = name;
            request.fields[name] = value;
        } else if (key == "host") {
            return head;
        } else if (key == "content-length") {
            if (request.fields[seen->second] != value) {
                return head;
            }
        } else {
            request.fields[seen->second] += ", " + value;
        }
    }
    const auto field = [&](const std::string& key) -> const std::string* {
        const auto seen = spelling.find(key);
        return seen == spelling.end() ? nullptr : &request.fields[seen->second];
    };
    const std::string* transferEncoding = field("transfer-encoding");
    const std::string* contentLength = field("content-length");
    if (transferEncoding != nullptr) {
        const std::vector<std::string> codings = listElements(*transferEncoding);
        if (contentLength != nullptr || codings.empty() || codings.back() != "chunked" ||
            request.version == "HTTP/1.0") {
            return head;
        }
        request.chunked = true;
    } else if (contentLength != nullptr) {
        if (contentLength->empty()) {
            return head;
        }
        // Digits first; the range only once every byte is one.
        bool overflow = false;
        std::uint64_t length = 0;
        for (const char c : *contentLength) {
            if (c < '0' || c > '9') {
                return head;
            }
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            overflow = overflow || length > (UINT64_MAX - digit) / 10;
            length = length * 10 + digit;
        }
        if (overflow) {
            head.verdict = HeadVerdict::OutOfRange;
            return head;
        }
        request.contentLength = length;
    }
    head.verdict = HeadVerdict::Parsed;
    return head;
}

} // namespace fuzzmodel
