#pragma once

#include "tessaron/core/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaron {

// The library's one gateway to files and directories, and the MIME type of a file extension.
//
// Stateless static functions, safe to call from any thread (they meet only in the platform).
// Paths are passed to the platform unchanged; the text helpers know only "/" and ".".
// Only regular files count as readable: directories and special files read as unreadable.
class TESSARON_API FileSystem {
public:
    // True when a file or directory of that name exists. Never throws: a platform failure
    // (a denied access, a name too long) answers false.
    static bool exists(const std::string& path);
    // True when the path names a directory (symbolic links followed). Never throws.
    static bool isDirectory(const std::string& path);
    // Creates the directory and every missing parent. True when a directory was created, false
    // when it already existed; throws std::filesystem::filesystem_error when creation fails.
    static bool createDirectory(const std::string& path);
    // Removes a regular file or a symbolic link (not its target); never a directory or a special
    // file. True when an entry was removed.
    static bool deleteFile(const std::string& path);
    // True when the platform renamed the entry; every failure answers false.
    static bool renameFile(const std::string& from, const std::string& to);
    // The size of a regular file in bytes, 4294967295 for files at least that large, and 0 for
    // anything that is not a readable file.
    static uint32_t getFileSize(const std::string& path);

    // Text after the last "/" (the whole path when there is none).
    static std::string getFileName(const std::string& path);
    // Text after the last "." anywhere in the path, case unchanged; empty without a dot.
    static std::string getFileExtension(const std::string& path);
    static bool isAbsolutePath(const std::string& path);
    static bool isRelativePath(const std::string& path);
    // An absolute path is answered unchanged. A relative one is joined to the current directory
    // when it exists, and answers the empty string when it does not.
    static std::string getAbsolutePath(const std::string& path);

    // Entry names one level deep, in the platform's order; sub-directories only when asked.
    // Throws std::runtime_error "Path is not a directory: <path>" when the path is not a
    // directory, and std::filesystem::filesystem_error when enumeration fails.
    static std::vector<std::string> listDirectory(const std::string& path, bool includeDirectories);

    // True when the path opens for reading and is a regular file.
    static bool isFileReadable(const std::string& path);
    // Reads a whole regular file into a buffer allocated with malloc (length + 1 bytes; the
    // extra byte is not written) that the caller frees with free(). Answers the bytes read.
    // When the file cannot be opened, is not a regular file or its length cannot be taken, it
    // answers 0 and leaves the buffer pointer untouched; when the allocation fails it answers 0
    // with the pointer set to null.
    static std::size_t readFileToBuffer(const std::string& path, uint8_t*& buffer);
    // The whole content; empty when the file cannot be read or is empty.
    static std::vector<uint8_t> readFile(const std::string& path);
    // Writes the bytes beside the path and moves them in over whatever file was there (a link is
    // replaced, not written through; a directory, device or pipe is refused). True when every byte
    // reached the file, was synced and was moved in, also when the sync of the directory after the
    // move fails (the new file is in place; the failure is logged at error level); otherwise false,
    // errno saying why (ECANCELED once the process is exiting), with an earlier file left as it was
    // and nothing new behind (PendingFile).
    static bool writeFile(const std::string& path, const uint8_t* data, std::size_t size);

    // The MIME type for the path's extension.
    static std::string getMimeType(const std::string& path);
    // Case-sensitive lookup; "mp3" and ".mp3" are one key. "application/octet-stream" when the
    // extension is not in the table.
    static std::string getMimeTypeForExtension(const std::string& extension);
    // The MIME type's part before its first "/" ("audio" for "audio/mpeg").
    static std::string getMediaType(const std::string& path);
};

} // namespace tessaron
