#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaron {

// How much of one outside text a log line carries: enough to recognise a URI, a path or a
// command, while a client that sends a megabyte a command cannot make each line a megabyte.
inline constexpr std::size_t maxLoggedTextBytes = 1024;

// Text that came from outside (a client's command or its parts, a URI, a path, a request target
// or header, a peer's error or close reason) made fit for one log line, so that no peer can write
// a line of its own. Line breaks and other control characters, backslashes, bytes that are not
// UTF-8, and the characters that break or reorder lines on display (U+0080 to U+009F, U+2028,
// U+2029, the bidirectional controls) are escaped: "\n", "\r", "\t", "\\", "\x1b", "\u2028". Past
// maxLoggedTextBytes the text is cut at a character boundary and followed by "... (<n> bytes)",
// its whole length. Costs time in proportion to the part kept. Replies keep their texts whole.
TESSARON_API std::string logSafe(std::string_view text);

} // namespace tessaron
