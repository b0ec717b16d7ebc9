/*
 * Splits a resource path at its first "/": getResource keeps what precedes it, getPath what
 * follows, and the segment helpers count or walk the later slashes of that path. A text without
 * "/" throws invalid_argument from the first-slash search, whichever helper is called.
 */
#include "tessaron/core/Uri.h"

#include <algorithm>
#include <stdexcept>

namespace tessaron::uri {

std::string getResource(const std::string& uri) {
    const auto slash = uri.find('/');
    if (slash == std::string::npos) {
        throw std::invalid_argument("URI does not contain resource: " + uri);
    }
    return uri.substr(0, slash);
}

std::string getPath(const std::string& uri) {
    const auto slash = uri.find('/');
    if (slash == std::string::npos) {
        throw std::invalid_argument("URI does not contain path: " + uri);
    }
    return uri.substr(slash + 1);
}

int getPathSegmentCount(const std::string& uri) {
    const std::string path = getPath(uri);
    if (path.empty()) {
        return 0;
    }
    // There is one more segment than there are slashes: "a//b" has 2 slashes and 3 segments.
    return 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

std::string getPathSegment(const std::string& uri, int index) {
    const std::string path = getPath(uri);
    if (index >= 0) {
        std::string::size_type start = 0;
        // Each pass finds the next slash from start, and the asked segment runs to that slash or
        // to the end. For path "a/b" and index 1: segment 0 ends at 1, start becomes 2, then no
        // slash is found and substr(2) gives "b".
        for (int segment = 0;; ++segment) {
            const auto end = path.find('/', start);
            if (segment == index) {
                return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    // Reached for a negative index or for one past the last segment.
    throw std::out_of_range("Path segment index out of range: " + std::to_string(index));
}

} // namespace tessaron::uri
