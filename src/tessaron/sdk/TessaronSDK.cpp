/*
 * Implements the root of the object model: a process-wide object created on first use, an
 * initialise step that sets up logging, directories, the asset manager, extensions and the
 * built-in factories, and engine creation and destruction. getInstance builds the root under a
 * mutex and publishes it through an atomic pointer only after the object store has registered it,
 * while a thread-local pointer lets store delegates reach the root during that registration. The
 * constructor registers properties and actions whose handlers forward to the public methods, so
 * remote actions and in-process calls go through the same checks. The engine calls and
 * deinitialize test the atomic initialised flag, and the asset actions test whether initialize has
 * created the asset manager.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/catalogue/TessaronAudioEngineFactory.h"
#include "tessaron/catalogue/TessaronNodeFactory.h"
#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/DirectoryConfinement.h"
#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/LogLevel.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/core/PlatformInfo.h"
#include "tessaron/core/PosixPlatformInfoProvider.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/engine/Engine.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/AssetsManager.h"
#include "tessaron/sdk/ControlLock.h"
#include "tessaron/sdk/ExtensionManager.h"
#include "tessaron/sdk/NetworkCommandScope.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

namespace key = description::key;
namespace type = description::type;

// The root's name, used as its object ID by both the constructor and getInstance, and answered by
// the "initialize" action on success.
constexpr char rootObjectName[] = "tessaron";
// Shared by every not-initialised answer: deinitialize, the engine calls, resolveAssetPath,
// resolveReadPath and, through notInitialized, the asset actions.
constexpr char notInitializedMessage[] = "TessaronSDK has not been initialized yet.";

// Both constant-initialised, so usable from any static initialiser.
std::atomic<TessaronSDK*> root{nullptr};
// Guards only first creation in getInstance; once root is published, readers never take it.
std::mutex rootCreationMutex;
// Set on the creating thread while the store's delegates hear of the new root, so that a delegate
// asking for the root gets it instead of waiting for itself.
thread_local TessaronSDK* rootUnderCreation = nullptr;

// Publishes the root being created to this thread while the store registers it, and clears the
// pointer on scope exit, including when addObject throws; non-copyable so a single guard does the
// clearing.
class RootUnderCreationScope {
public:
    explicit RootUnderCreationScope(TessaronSDK* created) { rootUnderCreation = created; }
    ~RootUnderCreationScope() { rootUnderCreation = nullptr; }

    RootUnderCreationScope(const RootUnderCreationScope&) = delete;
    RootUnderCreationScope& operator=(const RootUnderCreationScope&) = delete;
};

// Builds the map registerProperty takes: value type, read-only flag, default and text, under the
// vocabulary keys.
TSAnyMap propertyDescription(const char* valueType, bool readOnly, const TSAny& defaultValue, const char* text) {
    return TSAnyMap{{key::type, TSAny(valueType)},
                    {key::readOnly, TSAny(readOnly)},
                    {key::defaultValue, defaultValue},
                    {key::description, TSAny(text)}};
}

// A parameter declaration; most carry their own name, four of "initialize" do not.
TSAnyMap parameter(const char* valueType, const char* text, bool isOptional, const char* name = nullptr) {
    // Type, text and optionality are always present; the name entry is added below only when a
    // name is passed.
    TSAnyMap declaration{{key::type, TSAny(valueType)}, {key::description, TSAny(text)}, {key::isOptional, TSAny(isOptional)}};
    if (name != nullptr) {
        declaration.set(key::name, TSAny(name));
    }
    return declaration;
}

// A required parameter that carries its own name; every action here that declares parameters,
// except "initialize", uses it.
TSAnyMap namedParameter(const char* name, const char* valueType, const char* text) {
    return parameter(valueType, text, false, name);
}

// An action with no parameter declarations: its text and the handler, moved into the TSAny.
TSAnyMap actionDescription(const char* text, TSAny::ActionHandler handler) {
    return TSAnyMap{{key::description, TSAny(text)}, {key::handler, TSAny(std::move(handler))}};
}

TSAnyMap actionDescription(const char* text, const TSAnyMap& parameters, TSAny::ActionHandler handler) {
    // Built on the plain overload, then given the parameter declarations under key::parameters.
    TSAnyMap description = actionDescription(text, std::move(handler));
    description.set(key::parameters, TSAny(parameters));
    return description;
}

// Joins with std::filesystem, e.g. "/tmp/t" and "user" give "/tmp/t/user"; with an empty directory
// the result is just "user", a relative path.
std::string subdirectory(const std::string& directory, const char* name) {
    return (std::filesystem::path(directory) / name).string();
}

// The error the asset actions answer while no asset manager exists.
Result<TSAny> notInitialized() { return makeErrorResult<TSAny>(notInitializedMessage); }

// Runs a step that creates directories: one that cannot be made is answered, with the system's
// reason, instead of thrown out of a facade call.
template <typename Step>
Result<void> creatingDirectories(Step&& step) {
    // Only std::filesystem::filesystem_error is caught; any other exception from the step still
    // propagates to the caller.
    try {
        step();
        return Result<void>();
    } catch (const std::filesystem::filesystem_error& failure) {
        // path1 is the path the failing operation named and code().message() the system's text,
        // e.g. "Could not create the directory /x/y: Permission denied".
        return makeErrorResult<void>("Could not create the directory " + failure.path1().string() + ": " +
                                     failure.code().message());
    }
}

} // namespace

// Private state behind the pimpl pointer, so the header needs neither the atomic nor
// AssetsManager.
class TessaronSDK::Impl {
public:
    // Written once by initialisation, read by node constructors and the facade on any thread.
    std::atomic<bool> initialized{false};
    // Created by the first initialise; the asset actions refuse while there is none.
    std::unique_ptr<AssetsManager> assetsManager;
};

// The object ID and the platform provider are set before the temporary directory is read, and the
// properties are registered after it, so the "tempDirPath" default is whatever was stored here.
TessaronSDK::TessaronSDK() : TessaronObject(rootObjectName), impl(std::make_unique<Impl>()) {
    setObjectID(rootObjectName);
    // A provider registered earlier (by the host or a test) stays.
    PlatformInfo::setProvider(PosixPlatformInfoProvider::getInstance());
    // Empty when the platform reports no temporary directory; then nothing is stored and
    // temporaryDirectoryPath answers "" until a directory is set.
    const std::string platformDirectory = PlatformInfo::getTemporaryDirectoryPath();
    if (!platformDirectory.empty()) {
        const Result<void> stored = setTemporaryDirectoryPath(platformDirectory);
        // A platform directory that fails the checks (missing or not a directory) is only logged;
        // construction carries on without one.
        if (stored.isError()) {
            Logger::warning("[TessaronSDK] " + stored.error().message);
        }
    }
    // Both registrations happen before getInstance adds the root to the store, so delegates told
    // of the new object see its properties and actions.
    registerProperties();
    registerActions();
}

// Defined here, where Impl is complete, so the unique_ptr can destroy it.
TessaronSDK::~TessaronSDK() = default;

TessaronSDK& TessaronSDK::getInstance() {
    // Fast path without the mutex; the acquire load pairs with the release store below, so the
    // fully built root is seen.
    if (TessaronSDK* existing = root.load(std::memory_order_acquire)) {
        return *existing;
    }
    // A delegate called from addObject on the creating thread lands here; going on to the mutex
    // would lock it a second time on the thread that already holds it.
    if (rootUnderCreation != nullptr) {
        return *rootUnderCreation;
    }
    // Double-checked: another thread may have created and published the root while this one
    // waited.
    std::lock_guard<std::mutex> lock(rootCreationMutex);
    if (TessaronSDK* existing = root.load(std::memory_order_acquire)) {
        return *existing;
    }
    // A throwing construction stores nothing; the next call tries again.
    std::unique_ptr<TessaronSDK> created(new TessaronSDK());
    // Set again, and the parent cleared, before the store sees the object.
    created->setObjectID(rootObjectName);
    created->setParentObject(nullptr);
    {
        RootUnderCreationScope scope(created.get());
        // The guard's scope ends before root is published; if addObject throws, created deletes
        // the root, root stays null and the mutex is released.
        TessaronObjectStore::getInstance().addObject(created.get());
    }
    // Published only once it is in the store, so every caller finds it there.
    root.store(created.get(), std::memory_order_release);
    // Ownership is released to the process; nothing here deletes the root.
    return *created.release();
}

// Goes through getInstance, so asking for the flag creates the root when none exists yet.
bool TessaronSDK::isInitialized() { return getInstance().impl->initialized.load(std::memory_order_acquire); }

// Fixed answers, also reported through getValue and used as the defaults of the read-only
// properties.
std::string TessaronSDK::getVersionName() { return "1.0.0"; }

std::uint32_t TessaronSDK::getBuildNumber() { return 1; }

std::uint32_t TessaronSDK::getMaxNumberOfFrames() { return 48000; }

std::string TessaronSDK::getTemporaryDirectoryPath() { return getInstance().temporaryDirectoryPath(); }

std::string TessaronSDK::temporaryDirectoryPath() const {
    // Read from the property registry under the key that setTemporaryDirectoryPath writes.
    const TSAny stored = storedValue("tempDirPath");
    const std::string* path = stored.peek<std::string>();
    // When peek finds no string, e.g. before any directory was stored, the answer is empty.
    return path != nullptr ? *path : std::string();
}

// The checks run in order (empty, missing, not a directory); the first failure answers and nothing
// is stored, so the previous directory stays.
Result<void> TessaronSDK::setTemporaryDirectoryPath(const std::string& path) {
    if (path.empty()) {
        return makeErrorResult<void>("Temporary directory path cannot be empty.");
    }
    if (!FileSystem::exists(path)) {
        return makeErrorResult<void>("Temporary directory does not exist: " + path);
    }
    if (!FileSystem::isDirectory(path)) {
        return makeErrorResult<void>("Temporary directory path is not a directory: " + path);
    }
    // Kept by the property registry: a listener may set it while a control thread reads it.
    storeValue("tempDirPath", TSAny(path));
    return Result<void>();
}

// Exact, case-sensitive comparison with four keys; "extensions" and "logLevel" are not among them.
bool TessaronSDK::namesHostDirectory(const std::string& key) {
    return key == "tempDirPath" || key == "systemAssetsDirPath" || key == "userAssetsDirPath" ||
           key == "outputAssetsDirPath";
}

// The temporary directory is settled first because the asset directories default to subdirectories
// of it; any error returns early, before the flag is set.
Result<void> TessaronSDK::initialize(const TSAnyMap& config) {
    if (impl->initialized.load(std::memory_order_acquire)) {
        return makeErrorResult<void>("TessaronSDK has already been initialized.");
    }
    const TSAnyMap settings = config;

    // A destination already installed by the host is kept; the console is only the fallback.
    if (Logger::getLogDestination() == nullptr) {
        Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    }

    // An empty "tempDirPath" is ignored, leaving the directory from construction or an earlier
    // set.
    if (settings.hasKey("tempDirPath")) {
        const std::string temporaryDirectory = settings.get<std::string>("tempDirPath");
        if (!temporaryDirectory.empty()) {
            // The host's own configuration may name a directory still to be made.
            const Result<void> created = creatingDirectories([&] {
                if (!FileSystem::exists(temporaryDirectory)) {
                    FileSystem::createDirectory(temporaryDirectory);
                }
            });
            if (created.isError()) {
                return created;
            }
            // Re-runs the checks: a path naming an existing regular file passes the exists test
            // above, is not created, and is refused here.
            const Result<void> stored = setTemporaryDirectoryPath(temporaryDirectory);
            if (stored.isError()) {
                return stored;
            }
        }
    }

    // Read after the optional override, so with "/tmp/t" the defaults are "/tmp/t/system",
    // "/tmp/t/user" and "/tmp/t/output"; with no directory stored they become the relative
    // "system", "user" and "output".
    const std::string temporaryRoot = temporaryDirectoryPath();
    std::string systemDirectory = subdirectory(temporaryRoot, "system");
    std::string userDirectory = subdirectory(temporaryRoot, "user");
    std::string outputDirectory = subdirectory(temporaryRoot, "output");
    // An explicit key replaces its default outright, whatever text it holds.
    if (settings.hasKey("systemAssetsDirPath")) {
        systemDirectory = settings.get<std::string>("systemAssetsDirPath");
    }
    if (settings.hasKey("userAssetsDirPath")) {
        userDirectory = settings.get<std::string>("userAssetsDirPath");
    }
    if (settings.hasKey("outputAssetsDirPath")) {
        outputDirectory = settings.get<std::string>("outputAssetsDirPath");
    }
    // If the AssetsManager constructor throws a filesystem_error, the assignment never happens and
    // impl->assetsManager keeps its previous value, null on a first pass.
    const Result<void> assetDirectories = creatingDirectories([&] {
        impl->assetsManager = std::make_unique<AssetsManager>(systemDirectory, userDirectory, outputDirectory);
    });
    if (assetDirectories.isError()) {
        return assetDirectories;
    }

    // Extension failures are logged and skipped; none of them makes initialize fail.
    if (settings.hasKey("extensions")) {
        const TSAnyMap extensions = TSAny::convert<TSAnyMap>(settings.at("extensions"));
        for (const auto& [name, value] : extensions) {
            const TSAnyMap extensionConfig = TSAny::convert<TSAnyMap>(value);
            Result<void> initialized;
            // Extensions are host code: one that throws fails like one that answers an error.
            try {
                // Only std::exception is caught; other thrown types still leave initialize.
                initialized = ExtensionManager::getInstance().initializeExtension(name, extensionConfig);
            } catch (const std::exception& failure) {
                initialized = makeErrorResult<void>(failure.what());
            }
            if (initialized.isError()) {
                // The name and message come from host code, so both go through logSafe before
                // logging.
                Logger::error("[TessaronSDK] Failed to initialize extension '" + logSafe(name) + "': " +
                              logSafe(initialized.error().message));
            } else {
                Logger::info("[TessaronSDK] Initialized extension '" + logSafe(name) + "'.");
            }
        }
    }

    // After the extensions, so their node factories answer unprefixed types first.
    TessaronObjectFactory::addNodeFactory(std::make_shared<TessaronNodeFactory>());
    // Reached only on a successful pass, and later calls are refused by the flag check, so the
    // built-in factories are added once.
    TessaronObjectFactory::addAudioEngineFactory(std::make_shared<TessaronAudioEngineFactory>());

    // Stored last with release, so a thread that reads true with acquire also sees the asset
    // manager and the factories.
    impl->initialized.store(true, std::memory_order_release);
    Logger::info("[TessaronSDK] Initialized Tessaron SDK");
    return Result<void>();
}

// Only reports whether initialize succeeded; nothing is torn down and the flag stays set.
Result<void> TessaronSDK::deinitialize() {
    if (!impl->initialized.load(std::memory_order_acquire)) {
        return makeErrorResult<void>(notInitializedMessage);
    }
    return Result<void>();
}

// Refused before initialise, the step that registers the built-in factories.
Result<std::string> TessaronSDK::createEngine(const TSAnyMap& config) {
    if (!impl->initialized.load(std::memory_order_acquire)) {
        return makeErrorResult<std::string>(notInitializedMessage);
    }
    // The ID, not the engine: a listener on another thread may destroy it as soon as it is stored.
    const Result<std::string> created = TessaronObjectFactory::createEngineAndGetID(config);
    // The factory's own message is kept behind the prefix.
    if (created.isError()) {
        return makeErrorResult<std::string>("Could not create engine: " + created.error().message);
    }
    return created;
}

Result<void> TessaronSDK::destroyEngine(std::string engineID) {
    if (!impl->initialized.load(std::memory_order_acquire)) {
        return makeErrorResult<void>(notInitializedMessage);
    }
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    // Counted as a call, so that another thread destroying the same engine cannot free it while
    // this one looks at it.
    const TessaronObjectStore::Call found = store.beginCall(engineID);
    // Only engines are ours to delete: the root, extensions, graphs and nodes belong to others,
    // and deleting them from a remote call would leave their owners with dangling pointers.
    // Of two threads destroying the same engine, only the one that takes it out of the store
    // deletes it.
    if (!found || found->getObjectType() != "engine" || found->getParentObject() != this ||
        !store.removeObject(found.get())) {
        // The four refusals share one message, so a caller cannot tell a missing ID from a
        // non-engine, an engine with another parent, or one another thread already removed.
        return makeErrorResult<void>("Could not find engine with ID: " + engineID);
    }
    // Out of the store now and owned by nobody until the deferred task below deletes it through
    // this raw pointer.
    TessaronObject* engine = found.get();
    // A render under way stops at its next block, and none of its files is moved into place once
    // this has answered: the engine made next under this ID may write the same ones.
    if (auto* marked = dynamic_cast<Engine*>(engine)) {
        // Only objects that are Engine instances get marked; another object typed "engine" skips
        // this step and is still deleted.
        marked->markDestroyed();
    }
    // Called from one of the engine's own events, actions or blocks, the engine is still running
    // on this thread: it is deleted once that has returned, here or on the hand-off thread, under
    // the control lock like every other change to the objects. A listener of another engine may
    // be inside a facade call into it on another thread meanwhile: then the last such call to end
    // hands the deletion to the hand-off thread, and nobody waits for it, least of all holding the
    // control lock (taken only once no call is inside).
    DeferredWork::runLater([engine, &store] {
        store.releaseAfterCalls(engine, [engine] {
            const ControlLock lock;
            // The exit went on while this waited for the lock: the statics the deletion uses may
            // be going, and the process is ending anyway.
            if (DeferredWork::hasExitGivenUp()) {
                return;
            }
            // Runs under the ControlLock taken above, so the destructor does not overlap other
            // control calls.
            delete engine;
        });
    });
    // Success means the engine has left the store; its deletion may still be pending.
    return Result<void>();
}

// Two keys need more than the registry gives; every other key is left to TessaronObject::setValue.
Result<void> TessaronSDK::setValue(const std::string& key, const TSAny& value) {
    // Goes through the same checks as a direct set, so a bad path answers an error and keeps the
    // old directory.
    if (key == "tempDirPath") {
        return setTemporaryDirectoryPath(TSAny::convert<std::string>(value));
    }
    if (key == "logLevel") {
        // A name logLevelFromString does not recognise answers the error listing the six accepted
        // names, and the level stays unchanged.
        const std::string name = TSAny::convert<std::string>(value);
        const std::optional<LogLevel> level = logLevelFromString(name);
        if (!level) {
            return makeErrorResult<void>("Unknown log level `" + name +
                                         "`; expected none, error, warning, info, debug or trace.");
        }
        Logger::setLogLevel(*level);
        return Result<void>();
    }
    return TessaronObject::setValue(key, value);
}

// These keys are answered live on each read; the defaults registered at construction are not
// consulted for them.
Result<TSAny> TessaronSDK::getValue(const std::string& key) {
    if (key == "isInitialized") {
        return makeSuccessResult<TSAny>(TSAny(impl->initialized.load(std::memory_order_acquire)));
    }
    if (key == "tempDirPath") {
        return makeSuccessResult<TSAny>(TSAny(temporaryDirectoryPath()));
    }
    if (key == "logLevel") {
        return makeSuccessResult<TSAny>(TSAny(logLevelToString(Logger::getLogLevel())));
    }
    if (key == "versionName") {
        return makeSuccessResult<TSAny>(TSAny(getVersionName()));
    }
    if (key == "buildNumber") {
        // Narrowed to unsigned int for the TSAny, while the registered default of "buildNumber" is
        // an int.
        return makeSuccessResult<TSAny>(TSAny(static_cast<unsigned int>(getBuildNumber())));
    }
    if (key == "maxNumberOfFrames") {
        return makeSuccessResult<TSAny>(TSAny(static_cast<unsigned int>(getMaxNumberOfFrames())));
    }
    if (key == "engines") {
        // Every stored object of type "engine" is listed, whatever its parent.
        return makeSuccessResult<TSAny>(
            TSAny(TSAnyVector::fromVector(TessaronObjectStore::getInstance().getObjectIDsByType("engine"))));
    }
    // A fixed empty text here, matching its registered default.
    if (key == "androidNativeLibraryDir") {
        return makeSuccessResult<TSAny>(TSAny(""));
    }
    return TessaronObject::getValue(key);
}

void TessaronSDK::registerProperties() {
    // The current values come from getValue; the defaults are those at construction.
    registerProperty("versionName", propertyDescription(type::string, true, TSAny(getVersionName()),
                                                        "The version name of the Tessaron SDK."));
    registerProperty("buildNumber", propertyDescription(type::integer, true, TSAny(static_cast<int>(getBuildNumber())),
                                                        "The build number of the Tessaron SDK."));
    TSAnyMap logLevel = propertyDescription(type::string, false, TSAny(logLevelToString(Logger::getLogLevel())),
                                            "The logging level of the SDK.");
    // The same six names the "logLevel" error in setValue lists.
    logLevel.set(key::options, TSAny(TSAnyVector::fromVector(std::vector<std::string>{"none", "error", "warning", "info", "debug", "trace"})));
    registerProperty("logLevel", logLevel);
    registerProperty("tempDirPath", propertyDescription(type::string, false, TSAny(temporaryDirectoryPath()),
                                                        "The path to the temporary directory used by the SDK."));
    // The real flag is answered by getValue; false is the value at construction.
    registerProperty("isInitialized", propertyDescription(type::boolean, true, TSAny(false),
                                                          "Indicates whether the SDK has been initialized."));
    registerProperty("androidNativeLibraryDir",
                     propertyDescription(type::string, true, TSAny(""),
                                         "The path to the directory containing bundled libraries extracted by Android "
                                         "installer (requires extractNativeLibs flag in AndroidManifest and "
                                         "useLegacyPackaging in gradle config)."));
}

// Every handler captures this and forwards to a handle method; the declarations describe the
// inputs, and each handler does its own lookups.
void TessaronSDK::registerActions() {
    // All five are optional; the four directory entries carry no name and are identified by their
    // map key, which is the key initialize reads.
    const TSAnyMap initializeParameters{
        {"tempDirPath", TSAny(parameter(type::string, "The path to the temporary directory.", true))},
        {"systemAssetsDirPath", TSAny(parameter(type::string, "The path to the system assets directory.", true))},
        {"userAssetsDirPath", TSAny(parameter(type::string, "The path to the user assets directory.", true))},
        {"outputAssetsDirPath", TSAny(parameter(type::string, "The path to the output assets directory.", true))},
        {"extensions", TSAny(parameter(type::object, "The list of extensions to load with their configurations.", true,
                                       "extensions"))},
    };

    // The whole params map is passed to initialize, so only the keys it reads have any effect.
    registerAction("initialize", actionDescription("Initializes the Tessaron SDK with the provided configuration.",
                                                   initializeParameters,
                                                   [this](const TSAnyMap& params) { return handleInitialize(params); }));
    registerAction("deinitialize", actionDescription("Deinitializes the Tessaron SDK.", [this](const TSAnyMap& params) {
                       return handleDeinitialize(params);
                   }));
    registerAction("getEngineTypes",
                   actionDescription("Returns the list of all registered engine types.",
                                     [this](const TSAnyMap& params) { return handleGetEngineTypes(params); }));
    registerAction("getNodeTypes",
                   actionDescription("Returns the list of all registered node types.",
                                     [this](const TSAnyMap& params) { return handleGetNodeTypes(params); }));
    registerAction("createEngine",
                   actionDescription("Creates a new audio engine with the provided configuration.",
                                     TSAnyMap{{"config", TSAny(namedParameter("config", type::object,
                                                                              "The configuration for the engine."))}},
                                     [this](const TSAnyMap& params) { return handleCreateEngine(params); }));
    registerAction("destroyEngine",
                   actionDescription("Destroys the audio engine with the given ObjectID.",
                                     TSAnyMap{{"engineID", TSAny(namedParameter("engineID", type::string,
                                                                                "The ObjectID of the engine to destroy."))}},
                                     [this](const TSAnyMap& params) { return handleDestroyEngine(params); }));
    registerAction("resolveFilePath",
                   actionDescription("Resolves a file path using the asset manager.",
                                     TSAnyMap{{"path", TSAny(namedParameter("path", type::string,
                                                                            "The path of the file to resolve."))}},
                                     [this](const TSAnyMap& params) { return handleResolveFilePath(params); }));
    registerAction("listAssetFiles",
                   actionDescription("Returns a list of all asset files available in the assets directory.",
                                     TSAnyMap{{"path", TSAny(namedParameter("path", type::string,
                                                                            "The path of the directory whose files are listed."))}},
                                     [this](const TSAnyMap& params) { return handleListAssetFiles(params); }));
    registerAction("downloadFile",
                   actionDescription("Downloads a file.",
                                     TSAnyMap{{"path", TSAny(namedParameter("path", type::string,
                                                                            "The path of the file to download."))}},
                                     [this](const TSAnyMap& params) { return handleDownloadFile(params); }));
    registerAction(
        "uploadFile",
        actionDescription(
            "Uploads a file.",
            TSAnyMap{{"path", TSAny(namedParameter("path", type::string, "The path of the file to upload."))},
                     {"size", TSAny(namedParameter("size", type::integer, "The size of the file to upload in bytes."))},
                     {"data", TSAny(namedParameter("data", type::string,
                                                   "The base 64 encoded data of the file to upload."))}},
            [this](const TSAnyMap& params) { return handleUploadFile(params); }));
    registerAction("deleteFile",
                   actionDescription("Deletes a file.",
                                     TSAnyMap{{"path", TSAny(namedParameter("path", type::string,
                                                                            "The path of the file to delete."))}},
                                     [this](const TSAnyMap& params) { return handleDeleteFile(params); }));
}

// On success answers the root's name, which is also its object ID.
Result<TSAny> TessaronSDK::handleInitialize(const TSAnyMap& params) {
    const Result<void> initialized = initialize(params);
    if (initialized.isError()) {
        return makeErrorResult<TSAny>(initialized.error().message);
    }
    return makeSuccessResult<TSAny>(TSAny(rootObjectName));
}

// toAny turns the Result<void> into the Result<TSAny> the action handler must answer.
Result<TSAny> TessaronSDK::handleDeinitialize(const TSAnyMap&) { return deinitialize().toAny(); }

Result<TSAny> TessaronSDK::handleGetEngineTypes(const TSAnyMap&) {
    return makeSuccessResult<TSAny>(TSAny(TSAnyVector::fromVector(TessaronObjectFactory::getEngineTypes())));
}

// One map per NodeTypeInfo, in the order getNodeTypes answers them; reserve avoids regrowth.
Result<TSAny> TessaronSDK::handleGetNodeTypes(const TSAnyMap&) {
    const std::vector<NodeTypeInfo> types = TessaronObjectFactory::getNodeTypes();
    TSAnyVector records;
    records.reserve(types.size());
    for (const NodeTypeInfo& info : types) {
        records.push_back(TSAny(info.toMap()));
    }
    return makeSuccessResult<TSAny>(TSAny(records));
}

Result<TSAny> TessaronSDK::handleCreateEngine(const TSAnyMap& params) { return createEngine(params).toAny(); }

// Uses find, so a missing key answers an error here instead of reaching destroyEngine.
Result<TSAny> TessaronSDK::handleDestroyEngine(const TSAnyMap& params) {
    const TSAny* engineID = params.find("engineID");
    if (engineID == nullptr) {
        return makeErrorResult<TSAny>("Missing 'engineID' parameter in destroyEngine action.");
    }
    return destroyEngine(TSAny::convert<std::string>(*engineID)).toAny();
}

Result<TSAny> TessaronSDK::handleResolveFilePath(const TSAnyMap& params) {
    const TSAny* path = params.find("path");
    if (path == nullptr) {
        return makeErrorResult<TSAny>("Missing 'path' parameter.");
    }
    // Converted before the manager check, so a missing parameter is reported even before
    // initialise.
    const std::string text = TSAny::convert<std::string>(*path);
    if (!impl->assetsManager) {
        return notInitialized();
    }
    // resolvePath's answer is returned as is, with no check against the asset directories.
    return makeSuccessResult<TSAny>(TSAny(impl->assetsManager->resolvePath(text)));
}

// Unlike resolveReadPath, the check applies to every caller, host or network.
Result<std::string> TessaronSDK::resolveAssetPath(const std::string& path) const {
    if (!impl->assetsManager) {
        return makeErrorResult<std::string>(notInitializedMessage);
    }
    // An empty optional means the path lies outside the asset directories; otherwise the resolved
    // text is moved out.
    std::optional<std::string> confined = impl->assetsManager->resolveInsideAssetDirectories(path);
    if (!confined) {
        return makeErrorResult<std::string>("Path is outside the asset directories: " + path);
    }
    return makeSuccessResult<std::string>(std::move(*confined));
}

Result<std::string> TessaronSDK::resolveReadPath(const std::string& path) const {
    // The scope test comes first, so an in-process call succeeds even when no asset manager
    // exists.
    if (!NetworkCommandScope::isActive()) {
        return makeSuccessResult<std::string>(path);
    }
    if (!impl->assetsManager) {
        return makeErrorResult<std::string>(notInitializedMessage);
    }
    // No alias is resolved here: the path checked is the path the caller opens.
    if (!impl->assetsManager->isInsideAssetDirectories(path)) {
        return makeErrorResult<std::string>("Path is outside the asset directories: " + path);
    }
    // The canonical form of the checked path, so the answer names the same file the check saw.
    return makeSuccessResult<std::string>(canonicalPathForm(path));
}

Result<TSAny> TessaronSDK::handleListAssetFiles(const TSAnyMap& params) {
    // The four file actions pass the whole params map to AssetsManager, which reads its own keys.
    return impl->assetsManager ? impl->assetsManager->listFiles(params) : notInitialized();
}

Result<TSAny> TessaronSDK::handleDownloadFile(const TSAnyMap& params) {
    return impl->assetsManager ? impl->assetsManager->downloadFile(params) : notInitialized();
}

Result<TSAny> TessaronSDK::handleUploadFile(const TSAnyMap& params) {
    return impl->assetsManager ? impl->assetsManager->uploadFile(params) : notInitialized();
}

Result<TSAny> TessaronSDK::handleDeleteFile(const TSAnyMap& params) {
    return impl->assetsManager ? impl->assetsManager->deleteFile(params) : notInitialized();
}

} // namespace tessaron
