/*
 * Keeps a map from names to directories and rewrites paths between the "@name/rest" form and plain
 * directory paths by text substitution, in both directions. resolve looks up one name; reverse
 * scans every entry for the longest matching directory.
 */
#include "tessaron/sdk/AssetPathAliases.h"

#include <algorithm>

namespace tessaron {

void AssetPathAliases::registerAlias(const std::string& name, const std::string& directory) {
    if (!isValidAliasName(name)) {
        return;
    }
    std::string stored = directory;
    // Only one slash is dropped: "/data//" is stored as "/data/", and "/" becomes an empty
    // directory that reverse never matches.
    if (!stored.empty() && stored.back() == '/') {
        stored.pop_back();
    }
    aliases[name] = std::move(stored);
}

bool AssetPathAliases::removeAlias(const std::string& name) {
    return aliases.erase(name) > 0;
}

bool AssetPathAliases::hasAlias(const std::string& name) const {
    return aliases.find(name) != aliases.end();
}

std::optional<std::string> AssetPathAliases::getAlias(const std::string& name) const {
    const auto found = aliases.find(name);
    if (found == aliases.end()) {
        return std::nullopt;
    }
    return found->second;
}

void AssetPathAliases::clear() {
    aliases.clear();
}

std::string AssetPathAliases::resolve(const std::string& path) const {
    if (path.empty() || path.front() != '@') {
        return path;
    }
    const std::size_t slash = path.find('/');
    // Example: "@user/a.wav" splits into name "user" and rest "/a.wav". "@" alone gives an empty
    // name, which no registration can hold, so that path comes back unchanged.
    const std::string name = slash == std::string::npos ? path.substr(1) : path.substr(1, slash - 1);
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    const auto found = aliases.find(name);
    return found == aliases.end() ? path : found->second + rest;
}

std::string AssetPathAliases::reverse(const std::string& path) const {
    const std::pair<const std::string, std::string>* best = nullptr;
    for (const auto& entry : aliases) {
        const std::string& directory = entry.second;
        // Strictly longer, so on equal lengths the entry met first in map order stays; an empty
        // directory can never become the first match.
        const bool longer = best == nullptr ? !directory.empty() : directory.size() > best->second.size();
        if (longer && path.compare(0, directory.size(), directory) == 0) {
            best = &entry;
        }
    }
    // Example: with "/data" as "a" and "/data/user" as "b", "/data/user/x" becomes "@b/x".
    return best == nullptr ? path : "@" + best->first + path.substr(best->second.size());
}

bool AssetPathAliases::isValidAliasName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isAliasChar);
}

bool AssetPathAliases::isAliasChar(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '_' || character == '-';
}

} // namespace tessaron
