/*
 * Confines request paths to a base directory in two layers. normalizePath and resolveSafePath work
 * on text alone. resolveConfinedPath repeats that check, then walks the pieces through
 * canonicalPathForm so that symbolic links are followed. Both compare their answer with the base
 * through liesWithin, which needs a path-component boundary, and answer an empty string to refuse.
 */
#include "tessaron/net/http/SafePath.h"

#include "tessaron/core/DirectoryConfinement.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace tessaron::http {
namespace {

namespace fs = std::filesystem;

// The absolute form, "." and ".." resolved as text; empty when the platform cannot tell.
std::string absoluteLexical(const std::string& path) {
    // The error_code overload reports failure instead of throwing.
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? std::string() : absolute.lexically_normal().string();
}

bool liesWithin(const std::string& path, std::string directory) {
    // Trailing slashes are stripped but a lone "/" is kept. A base of "/srv/www/" becomes
    // "/srv/www", which accepts "/srv/www/a" and refuses "/srv/wwwx" because the byte after the
    // prefix is not "/".
    while (directory.size() > 1 && directory.back() == '/') {
        directory.pop_back();
    }
    // The root holds every absolute path.
    if (directory == "/") {
        return !path.empty() && path.front() == '/';
    }
    return path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

} // namespace

std::string normalizePath(const std::string& path) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    // Using "<=" processes the piece after the last "/". "a/../b" yields "a", "..", "b", so kept
    // ends as ["b"] and the answer is "/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        }
        start = end + 1;
    }
    std::string normalized;
    for (const std::string& piece : kept) {
        normalized += "/" + piece;
    }
    return normalized.empty() ? "/" : normalized;
}

std::string resolveSafePath(const std::string& requestPath, const std::string& baseDirectory) {
    if (requestPath.find('\0') != std::string::npos || baseDirectory.find('\0') != std::string::npos) {
        return "";  // the platform would stop reading the name at the NUL
    }
    const std::string normalizedRequest = normalizePath(requestPath);
    // After normalisation no piece is exactly "..", so this only catches pieces such as "a..b".
    if (normalizedRequest.find("..") != std::string::npos) {
        return "";
    }
    std::string fullPath = baseDirectory;
    if (!fullPath.empty() && fullPath.back() != '/') {
        fullPath += '/';
    }
    // The leading "/" that normalizePath always gives is dropped, so "/x/y" under "/srv" becomes
    // "/srv/x/y".
    fullPath += normalizedRequest.substr(1);

    const std::string resolvedPath = absoluteLexical(fullPath);
    const std::string resolvedBase = absoluteLexical(baseDirectory.empty() ? "." : baseDirectory);
    if (resolvedPath.empty() || resolvedBase.empty() || resolvedPath.size() > maxResolvedPathLength ||
        !liesWithin(resolvedPath, resolvedBase)) {
        return "";
    }
    return resolvedPath;
}

std::string resolveConfinedPath(const std::string& requestPath, const std::string& baseDirectory) {
    // The lexical check runs first, so NUL bytes, "a..b" pieces and overlong paths are refused
    // here too.
    if (resolveSafePath(requestPath, baseDirectory).empty()) {
        return "";
    }
    const std::string base = canonicalPathForm(baseDirectory.empty() ? "." : baseDirectory);
    if (base.empty()) {
        return "";
    }
    // One piece at a time, so that ".." applies to where the links so far have led.
    fs::path resolved = base;
    // The raw request is walked, not its normalised form, so each ".." applies after the links met
    // before it.
    for (const fs::path& piece : fs::path(requestPath)) {
        if (piece.empty() || piece == "." || piece == "/") {
            continue;
        }
        if (piece == "..") {
            if (resolved != fs::path(base)) {
                resolved = resolved.parent_path();
            }
            continue;
        }
        // Each step is canonicalised, so a link is followed where it is met; an empty form refuses
        // the whole request.
        resolved = canonicalPathForm((resolved / piece).string());
        if (resolved.empty()) {
            return "";
        }
    }
    const std::string answer = resolved.string();
    // The check is repeated on the final path because a followed link may lead outside the base.
    if (answer.size() > maxResolvedPathLength || !liesWithin(answer, base)) {
        return "";
    }
    return answer;
}

} // namespace tessaron::http
