#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaron {

// The root of the object model: the object "tessaron" (its ID, type and URI), parent of every
// engine and extension, created on first use and alive until the process ends. It owns the SDK's
// temporary directory and asset manager, initialises the SDK (log destination, directories,
// extensions, built-in factories), creates and destroys engines, answers a few values and offers
// eleven actions: "initialize", "deinitialize", "getEngineTypes", "getNodeTypes",
// "createEngine", "destroyEngine" and the asset actions "resolveFilePath", "listAssetFiles",
// "downloadFile", "uploadFile", "deleteFile".
//
// Initialisation happens once: it cannot be undone, deinitialize only checks that it happened
// (engines run on, nothing is freed), and a second initialise is refused. A failed or interrupted initialise leaves the flag unset
// and keeps the steps already done (log destination, temporary directory, asset manager).
//
// Values: "isInitialized", "tempDirPath" (writable by the host only), "logLevel" (writable, by level name),
// "versionName", "buildNumber", "maxNumberOfFrames", "engines" (IDs of the stored engines),
// "androidNativeLibraryDir" (always ""), then TessaronObject's.
//
// Threads: getInstance and the initialised flag are safe from any thread (node constructors ask
// for the flag on theirs). The other operations are control calls: they take no lock and must
// not overlap one another; the facade serialises them.
class TESSARON_API TessaronSDK : public TessaronObject {
public:
    // The root, created on first use with the ID "tessaron", no parent and an entry in the object
    // store. Thread-safe: concurrent first calls create one root, and a construction that throws
    // leaves nothing behind, so the next call tries again.
    static TessaronSDK& getInstance();

    // The root's initialised flag (creates the root on first use). Once set it is never cleared.
    static bool isInitialized();
    static std::string getVersionName();
    static std::uint32_t getBuildNumber();
    static std::uint32_t getMaxNumberOfFrames();

    // The SDK's temporary directory: the platform's at construction, or the one set since. Empty
    // only when the platform reported none and none was set.
    static std::string getTemporaryDirectoryPath();
    // Stores an existing directory. An empty path, a missing one, or one that names something
    // other than a directory answers an error and keeps the old directory.
    Result<void> setTemporaryDirectoryPath(const std::string& path);

    // The root's values and "initialize" keys that name a directory of the host's file system
    // ("tempDirPath" and the three asset directories). Only the host sets them, in process:
    // commands from the network are refused them (TessaronJSONRPC).
    static bool namesHostDirectory(const std::string& key);

    // Optional keys: "tempDirPath" (created with its missing parents when it does not exist),
    // "systemAssetsDirPath", "userAssetsDirPath", "outputAssetsDirPath" (texts) and "extensions"
    // (extension name to configuration map). Values of the wrong kind throw out of it; a directory
    // that cannot be created answers "Could not create the directory <path>: <the system's
    // reason>".
    Result<void> initialize(const TSAnyMap& config);
    Result<void> deinitialize();
    // Through TessaronObjectFactory::createEngine; answers the new engine's ID.
    Result<std::string> createEngine(const TSAnyMap& config);
    // By URI or ID; only an engine whose parent is the root is destroyed: it leaves the store at
    // once and is deleted when this thread leaves every DeferredWork scope (at once outside one).
    // Anything else answers "Could not find engine with ID: <engineID>".
    Result<void> destroyEngine(std::string engineID);

    // For paths that arrive from outside (values, actions, configuration maps) and name a file
    // the library will write: the asset alias resolved and the path canonicalised, when it lies
    // inside one of the asset directories (AssetsManager's check, the one behind the asset
    // actions). Otherwise "Path is outside the asset directories: <path>", or the
    // not-initialised error before there are asset directories.
    Result<std::string> resolveAssetPath(const std::string& path) const;
    // For a file the library is about to read on a caller's behalf (a player's or synchronized
    // player's file, an offline input), given with its alias already resolved: the path to open.
    // The host reads any path it names, so its calls get the path back as given. While this
    // thread runs a command from the network (TessaronJSONRPC with CommandSource::Network), the
    // path must pass the same check as resolveAssetPath and comes back in its canonical form, the
    // file that was checked; otherwise "Path is outside the asset directories: <path>".
    Result<std::string> resolveReadPath(const std::string& path) const;

    Result<void> setValue(const std::string& key, const TSAny& value) override;
    Result<TSAny> getValue(const std::string& key) override;

    ~TessaronSDK() override;

private:
    TessaronSDK();

    // As stored by setTemporaryDirectoryPath; empty before.
    std::string temporaryDirectoryPath() const;
    void registerProperties();
    void registerActions();

    Result<TSAny> handleInitialize(const TSAnyMap& params);
    Result<TSAny> handleDeinitialize(const TSAnyMap& params);
    Result<TSAny> handleGetEngineTypes(const TSAnyMap& params);
    Result<TSAny> handleGetNodeTypes(const TSAnyMap& params);
    Result<TSAny> handleCreateEngine(const TSAnyMap& params);
    Result<TSAny> handleDestroyEngine(const TSAnyMap& params);
    Result<TSAny> handleResolveFilePath(const TSAnyMap& params);
    Result<TSAny> handleListAssetFiles(const TSAnyMap& params);
    Result<TSAny> handleDownloadFile(const TSAnyMap& params);
    Result<TSAny> handleUploadFile(const TSAnyMap& params);
    Result<TSAny> handleDeleteFile(const TSAnyMap& params);

    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
