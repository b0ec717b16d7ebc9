#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron::http {

// The route methods. httpMethodFromString answers 7 (no enumerator) for any other text.
enum class HttpMethod { GET = 0, POST = 1, PUT = 2, DELETE = 3, HEAD = 4, OPTIONS = 5, PATCH = 6 };

// "GET" ... "PATCH"; "UNKNOWN" for any other value.
TESSARON_API std::string httpMethodToString(HttpMethod method);
// Exact, case-sensitive.
TESSARON_API HttpMethod httpMethodFromString(const std::string& text);

} // namespace tessaron::http
