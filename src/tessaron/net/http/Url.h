#pragma once

#include "tessaron/core/Export.h"

#include <ostream>
#include <string>

namespace tessaron::http {

// The six components of a URI, split by the expression of RFC 3986 appendix B, with the
// authority split into host and a trailing all-digit port. Nothing is decoded, lower-cased or
// validated; what the parts mean is the caller's business.
class TESSARON_API Url {
public:
    // Throws std::invalid_argument "Invalid URL format: <url>" when the expression does not match
    // (a line break after "#"), or "Invalid URL format: longer than 2048 characters".
    static Url parse(const std::string& url);

    const std::string& getScheme() const { return scheme; }
    // May keep square brackets or user information.
    const std::string& getHost() const { return host; }
    const std::string& getPort() const { return port; }
    const std::string& getPath() const { return path; }
    const std::string& getQuery() const { return query; }
    const std::string& getFragment() const { return fragment; }

private:
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;
    std::string query;
    std::string fragment;
};

// Six lines for diagnostics: "Scheme: '...'\n", then Host, Port, Path, Query, Fragment.
TESSARON_API std::ostream& operator<<(std::ostream& stream, const Url& url);

} // namespace tessaron::http
