/*
 * Serves asset commands (list, download, upload, delete) over three directories, which the
 * constructor registers as the aliases "system", "user" and "output". Each command reads "path",
 * expands an alias through resolvePath, and checks the result with its can method. Every can
 * method comes down to isInsideAssetDirectories, and the file system is touched only after that
 * check. Failures come back as error Results whose text names the path as requested.
 */
#include "tessaron/sdk/AssetsManager.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/DirectoryConfinement.h"
#include "tessaron/core/ExitSweep.h"
#include "tessaron/core/FileInputStream.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tessaron {

namespace fs = std::filesystem;

namespace {

Result<TSAny> failure(const std::string& message) {
    return makeErrorResult<TSAny>(message);
}

std::string readText(const TSAnyMap& parameters, const std::string& key) {
    return TSAny::convert<std::string>(parameters.getAny(key));
}

} // namespace

AssetsManager::AssetsManager(const std::string& systemDir, const std::string& userDir, const std::string& outputDir)
    : systemDir(systemDir), userDir(userDir), outputDir(outputDir) {
    // A missing directory is created here; a failure is logged and construction goes on.
    createDirectoryIfMissing(systemDir);
    createDirectoryIfMissing(userDir);
    createDirectoryIfMissing(outputDir);
    // An empty directory is still registered, as an alias whose directory is empty text.
    aliases.registerAlias("system", systemDir);
    aliases.registerAlias("user", userDir);
    aliases.registerAlias("output", outputDir);
}

std::string AssetsManager::resolvePath(const std::string& path) const {
    return aliases.resolve(path);
}

Result<TSAny> AssetsManager::listFiles(const TSAnyMap& parameters) const {
    if (!parameters.hasKey("path")) {
        return failure("Missing 'path' parameter in listFiles action.");
    }
    // Refusals name the path as the client sent it, not where it lies on the server.
    const std::string requested = readText(parameters, "path");
    const std::string directory = resolvePath(requested);
    if (!canListFiles(directory)) {
        return failure("Permission denied to list files in directory: " + requested);
    }
    try {
        TSAnyVector files;
        for (const std::string& name : FileSystem::listDirectory(directory, false)) {
            // joinPath keeps a name that is already absolute; any other name is made absolute
            // under the listed directory.
            const std::string path = joinPath(directory, name);
            // A link that leads outside is left out: its file cannot be downloaded, and its size
            // or type would describe a file of the host. The directory itself lies inside, so
            // only a link needs the full check.
            std::error_code linkUnknown;
            // An error while checking for a link counts as not plain, so such an entry also has to
            // pass the full containment check.
            const bool plain = !std::filesystem::is_symlink(path, linkUnknown) && !linkUnknown;
            if (plain || isInsideAssetDirectories(path)) {
                files.push_back(TSAny(makeFileInfo(path, false).toMap()));
            }
        }
        return makeSuccessResult<TSAny>(TSAny(files));
    } catch (const std::exception&) {
        return failure("Failed to list asset files.");
    }
}

namespace {

Result<TSAny> tooLargeToDownload(const std::string& path, std::uintmax_t size) {
    return failure("File is too large to download through a command (" + std::to_string(size) + " bytes, at most " +
                   std::to_string(AssetsManager::maxCommandDownloadSize) +
                   "): fetch it from the asset routes instead: " + path);
}

} // namespace

Result<TSAny> AssetsManager::downloadFile(const TSAnyMap& parameters) const {
    if (!parameters.hasKey("path")) {
        return failure("Missing 'path' parameter in downloadFile action.");
    }
    const std::string requested = readText(parameters, "path");
    const std::string path = resolvePath(requested);
    if (!canDownloadFile(path)) {
        return failure("Permission denied to download file at path: " + requested);
    }
    // An unreadable file is refused before opening, with the same text as an open that throws
    // below.
    if (!FileSystem::isFileReadable(path)) {
        return failure("File cannot be read at path: " + requested);
    }
    // A network command's answer carries at most what the control server's HTTP route reads whole
    // (some 67 MiB as Base64, the size of the largest command it takes): a larger file would cost
    // the server several times its size at once. The route streams it instead.
    // Opened once: the size checked is the size of what is read, whatever replaces the name
    // meanwhile (an upload moves its file into place).
    std::unique_ptr<FileInputStream> file;
    try {
        file = std::make_unique<FileInputStream>(path);
    } catch (const std::runtime_error&) {
        return failure("File cannot be read at path: " + requested);
    }
    // The size limit applies only inside a network command; other callers may read a file of any
    // size here.
    if (NetworkCommandScope::isActive() && file->getSize() > maxCommandDownloadSize) {
        return tooLargeToDownload(requested, file->getSize());
    }
    std::vector<uint8_t> content(static_cast<std::size_t>(file->getSize()));
    // A zero-length file is refused rather than answered with empty data.
    if (content.empty()) {
        return failure("File is empty at path: " + requested);
    }
    if (!file->readAt(0, content.data(), content.size())) {
        return failure("File cannot be read at path: " + requested);
    }
    // Built without data, so the file is read just once, through the stream opened above.
    FileInfo info = makeFileInfo(path, false);
    info.data = Base64::encode(content);
    // The bytes go before the reply is built; the text is handed on, never copied.
    std::vector<uint8_t>().swap(content);
    return Result<TSAny>(std::in_place, std::move(info).toMap());
}

Result<TSAny> AssetsManager::uploadFile(const TSAnyMap& parameters) const {
    // Checked in this order; the first missing key is the one named in the error.
    for (const char* key : {"path", "size", "data"}) {
        if (!parameters.hasKey(key)) {
            return failure(std::string("Missing '") + key + "' parameter in uploadFile action.");
        }
    }
    const std::string requested = readText(parameters, "path");
    const std::string path = resolvePath(requested);
    // An unreadable size is refused with finiteNumberParameter's own message.
    const Result<unsigned int> sizeRead = finiteNumberParameter<unsigned int>(parameters, "size", "uploadFile");
    if (sizeRead.isError()) {
        return failure(sizeRead.error().message);
    }
    const unsigned int size = sizeRead.value();
    // canUploadFile receives the size, but its decision rests on the path alone.
    if (!canUploadFile(path, size)) {
        return failure("Permission denied to upload file at path: " + requested);
    }
    // Decoded where it lies: each copy of an upload's text would cost a third more than the file.
    const std::string* data = parameters.find("data")->peek<std::string>();
    std::string converted;
    if (data == nullptr) {
        converted = readText(parameters, "data");
        data = &converted;
    }
    const std::vector<uint8_t> content = Base64::decode(*data);
    // The declared size must equal the decoded byte count exactly; on a mismatch nothing is
    // written.
    if (content.size() != size) {
        return failure("File size does not match expected size.");
    }
    // errno is cleared first, so a nonzero value after a failed write comes from this write and
    // its reason can be added to the message.
    errno = 0;
    if (!FileSystem::writeFile(path, content.data(), content.size())) {
        const int error = errno;
        return failure("Failed to create file at path: " + requested +
                       (error != 0 ? ": " + ExitSweep::reasonFor(error) : std::string()));
    }
    // The log names the resolved path, passed through logSafe.
    Logger::debug("[AssetsManager] Uploaded file to path: " + logSafe(path));
    return makeSuccessResult<TSAny>(TSAny());
}

Result<TSAny> AssetsManager::deleteFile(const TSAnyMap& parameters) const {
    if (!parameters.hasKey("path")) {
        return failure("Missing 'path' parameter in deleteFile action.");
    }
    const std::string requested = readText(parameters, "path");
    const std::string path = resolvePath(requested);
    if (!canDeleteFile(path)) {
        return failure("Permission denied to delete file at path: " + requested);
    }
    // A deletion the file system refuses gets its own message, separate from the permission
    // refusal.
    if (!FileSystem::deleteFile(path)) {
        return failure("Failed to delete file at path: " + requested);
    }
    return makeSuccessResult<TSAny>(TSAny());
}

std::string AssetsManager::joinPath(const std::string& directory, const std::string& name) {
    // Example: listing "/a" with the name "b.wav" gives the absolute form of "/a/b.wav".
    if (FileSystem::isAbsolutePath(name)) {
        return name;
    }
    return FileSystem::getAbsolutePath(directory + "/" + name);
}

FileInfo AssetsManager::makeFileInfo(const std::string& path, bool includeData) {
    FileInfo info;
    // Every field comes from the absolute path; with includeData the whole file is also read and
    // encoded.
    info.path = FileSystem::getAbsolutePath(path);
    info.name = FileSystem::getFileName(info.path);
    info.size = FileSystem::getFileSize(info.path);
    info.mimeType = FileSystem::getMimeType(info.path);
    if (includeData) {
        info.data = Base64::encode(FileSystem::readFile(path));
    }
    return info;
}

void AssetsManager::createDirectoryIfMissing(const std::string& directory) {
    // An empty directory means an unset one and is skipped; an existing one is left as it is.
    if (directory.empty() || FileSystem::exists(directory)) {
        return;
    }
    Logger::debug("[AssetsManager] Creating assets directory at path: " + directory);
    if (!FileSystem::createDirectory(directory)) {
        Logger::error("[AssetsManager] Failed to create assets directory at path: " + directory);
    }
}

bool AssetsManager::canListFiles(const std::string& resolvedDirectory) const {
    return isInsideAssetDirectories(resolvedDirectory);
}

bool AssetsManager::canDownloadFile(const std::string& resolvedPath) const {
    return isInsideAssetDirectories(resolvedPath);
}

bool AssetsManager::canUploadFile(const std::string& resolvedPath, uint32_t) const {
    return isInsideAssetDirectories(resolvedPath);
}

bool AssetsManager::canDeleteFile(const std::string& resolvedPath) const {
    return isInsideAssetDirectories(resolvedPath);
}

bool AssetsManager::isInsideDirectory(const std::string& path, const std::string& directory) {
    return isPathWithinDirectory(path, directory);
}

bool AssetsManager::isInsideAssetDirectories(const std::string& resolvedPath) const {
    // An unset directory grants nothing.
    return isPathWithinDirectory(resolvedPath, systemDir) || isPathWithinDirectory(resolvedPath, userDir) ||
           isPathWithinDirectory(resolvedPath, outputDir);
}

// Resolves the alias, answers nullopt for a path outside the three directories, and otherwise
// gives the canonical form of the resolved path.
std::optional<std::string> AssetsManager::resolveInsideAssetDirectories(const std::string& path) const {
    const std::string resolved = resolvePath(path);
    if (!isInsideAssetDirectories(resolved)) {
        return std::nullopt;
    }
    return canonicalPathForm(resolved);
}

} // namespace tessaron
