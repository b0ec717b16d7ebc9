#pragma once

#include "tessaron/core/Export.h"

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tessaron::http {

// The date as HTTP writes it (RFC 9110 5.6.7, IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
TESSARON_API std::string formatHttpDate(std::chrono::system_clock::time_point time);

// A date in any of the three forms a recipient must read (RFC 9110 5.6.7): IMF-fixdate, the
// obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT", a two-digit year read as the one
// nearest to 2000 of 1970-2069) and asctime's ("Sun Nov  6 08:49:37 1994"), as seconds since
// 1970 UTC (not a time_point, whose nanoseconds end in 2262). Nothing for any other text, which a
// condition then ignores.
TESSARON_API std::optional<std::time_t> parseHttpDate(std::string_view text);

} // namespace tessaron::http
