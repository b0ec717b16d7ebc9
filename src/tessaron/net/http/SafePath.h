#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <string>

namespace tessaron::http {

// Longest path resolveSafePath answers, in bytes: the platform's PATH_MAX less its terminator.
inline constexpr std::size_t maxResolvedPathLength = 4095;

// Lexical clean-up of a "/"-separated path: empty pieces and "." are dropped, ".." drops the
// piece before it (and nothing at the top), so the answer never climbs above its start. The
// answer begins with "/" ("/" alone when nothing is left). Backslashes are ordinary characters.
TESSARON_API std::string normalizePath(const std::string& path);

// Confines a requested path to a base directory: the request is cleaned with normalizePath and
// taken relative to the base (a leading "/" re-roots it inside the base), and the answer is the
// absolute, lexically normalised path, which lies at or below the base (also made absolute, from
// the current directory) at a path-component boundary. Answers "" to refuse: a request that
// still holds ".." inside a piece (as in "a..b"), holds a NUL byte, or resolves longer than
// maxResolvedPathLength. Lexical only: symbolic links inside the base are not looked at.
// The answer keeps a trailing "/" when the request ends at the base or in "/".
TESSARON_API std::string resolveSafePath(const std::string& requestPath, const std::string& baseDirectory);

// The path to open for a request confined to a base directory, resolved as the system resolves
// it: the pieces are walked from the base's canonical form, a symbolic link is followed where it
// is met (so a ".." after it climbs from where the link led), and a ".." at the base stays there.
// The answer is that absolute path, free of links as far as it exists, when it lies at or below
// the base's canonical form; opening it opens exactly what was checked. Answers "" to refuse:
// everything resolveSafePath refuses, a path that leads outside the base, and a link loop.
TESSARON_API std::string resolveConfinedPath(const std::string& requestPath, const std::string& baseDirectory);

} // namespace tessaron::http
