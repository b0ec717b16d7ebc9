#pragma once

#include "tessaron/core/Export.h"

#include <string>

namespace tessaron::http {

// Percent-decoding of route parameter values: "%" and two characters that strtol reads whole in
// base 16 become that byte, "+" becomes a space; an undecodable "%" stays as it is. The result
// may hold any byte, "/" and NUL included.
TESSARON_API std::string urlDecode(const std::string& text);

} // namespace tessaron::http
