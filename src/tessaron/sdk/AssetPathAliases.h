#pragma once

#include "tessaron/core/Export.h"

#include <map>
#include <optional>
#include <string>

namespace tessaron {

// Short names for directories, used in paths written "@name/rest". Names are non-empty and made
// of ASCII letters, digits, "_" and "-"; registration drops one trailing "/" of the directory.
//
// Resolution is plain text substitution: "." and ".." pass through and the result is not
// confined to the directory (whoever serves files checks that). Not synchronised: fill it, then
// share it read-only.
class TESSARON_API AssetPathAliases {
public:
    // Adds or replaces the entry; an invalid name is ignored without a message.
    void registerAlias(const std::string& name, const std::string& directory);
    bool removeAlias(const std::string& name);
    bool hasAlias(const std::string& name) const;
    std::optional<std::string> getAlias(const std::string& name) const;
    void clear();

    // "@name" or "@name/rest" with a registered name becomes directory + "/rest"; every other
    // text is answered unchanged.
    std::string resolve(const std::string& path) const;
    // The inverse: the registered directory that is the longest plain text prefix of the path
    // is replaced by "@name" (on equal lengths the first name in order wins; no separator
    // boundary is required). Unchanged when none matches.
    std::string reverse(const std::string& path) const;

    static bool isValidAliasName(const std::string& name);
    static bool isAliasChar(char character);

private:
    std::map<std::string, std::string> aliases;  // name -> directory, ascending byte order
};

} // namespace tessaron
