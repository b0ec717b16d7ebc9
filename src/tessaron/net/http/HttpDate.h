#pragma once

#include "tessaron/core/Export.h"

#include <chrono>
#include <string>

namespace tessaron::http {

// The date as HTTP writes it (RFC 9110 5.6.7, IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
TESSARON_API std::string formatHttpDate(std::chrono::system_clock::time_point time);

} // namespace tessaron::http
