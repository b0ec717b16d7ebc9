#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/sdk/AssetPathAliases.h"
#include "tessaron/sdk/FileInfo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessaron {

// The three asset directories (aliases "system", "user" and "output") and the file actions that
// clients reach through the root object: list, download (Base64), upload (Base64) and delete.
//
// The actions are reachable from the network, so the four permission hooks confine them to the
// asset directories: the resolved path, canonicalised with symbolic links followed where the
// path exists, must lie at or below one of the three directories. Everything else answers
// "Permission denied ...". An upload is written to a temporary file beside its target and
// renamed over it, so a failed upload leaves no partial file and keeps an existing one.
//
// Error messages name the path as it was given ("@user/take.wav"), never where it lies on the
// server. Parameter values of the wrong kind and undecodable Base64 raise out of the action. No locks: concurrent uploads to one path race in the file
// system, and the last rename wins.
class TESSARON_API AssetsManager {
public:
    // Creates each missing directory (an empty text is left alone); a creation failure raises
    // std::filesystem::filesystem_error.
    AssetsManager(const std::string& systemDir, const std::string& userDir, const std::string& outputDir);

    // "@system/...", "@user/..." and "@output/..." become paths in the directories; other text is
    // answered unchanged. No normalisation and no confinement: the hooks check.
    std::string resolvePath(const std::string& path) const;

    // {"path"}: a TSAnyVector of file-info maps for the directory's files (no sub-directories),
    // leaving out symbolic links whose target lies outside the asset directories.
    Result<TSAny> listFiles(const TSAnyMap& parameters) const;
    // {"path"}: one file-info map with "data". For a command from the network (NetworkCommandScope),
    // only a file of at most maxCommandDownloadSize bytes.
    Result<TSAny> downloadFile(const TSAnyMap& parameters) const;
    static constexpr std::uintmax_t maxCommandDownloadSize = 52428800;
    // {"path", "size", "data"}: writes the decoded bytes, replacing an existing file.
    Result<TSAny> uploadFile(const TSAnyMap& parameters) const;
    // {"path"}: removes a file (never a directory).
    Result<TSAny> deleteFile(const TSAnyMap& parameters) const;

    // The name when it is absolute, else the absolute form of directory + "/" + name.
    static std::string joinPath(const std::string& directory, const std::string& name);
    static FileInfo makeFileInfo(const std::string& path, bool includeData);
    static void createDirectoryIfMissing(const std::string& directory);

    // The access rules: true when the resolved path lies inside an asset directory.
    bool canListFiles(const std::string& resolvedDirectory) const;
    bool canDownloadFile(const std::string& resolvedPath) const;
    bool canUploadFile(const std::string& resolvedPath, uint32_t size) const;
    bool canDeleteFile(const std::string& resolvedPath) const;

    // The one confinement check behind the rules above and every other path that reaches the
    // library from outside. A path lies inside a directory when its canonical form (absolute,
    // symbolic links followed as far as it exists, "." and ".." folded) is the directory's
    // canonical form or lies below it, component by component. An empty directory grants nothing.
    static bool isInsideDirectory(const std::string& path, const std::string& directory);
    bool isInsideAssetDirectories(const std::string& resolvedPath) const;
    // The alias resolved, then the canonical form when it lies inside an asset directory; empty
    // otherwise. Writing to the answer writes where the check looked.
    std::optional<std::string> resolveInsideAssetDirectories(const std::string& path) const;

private:
    std::string systemDir;
    std::string userDir;
    std::string outputDir;
    AssetPathAliases aliases;
};

} // namespace tessaron
