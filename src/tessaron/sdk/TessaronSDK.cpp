#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/TessaronObjectStore.h"

#include <atomic>
#include <mutex>

namespace tessaron {

namespace {

constexpr char rootObjectName[] = "tessaron";

// Both constant-initialised, so usable from any static initialiser.
std::atomic<TessaronSDK*> root{nullptr};
std::mutex rootCreationMutex;
// Set on the creating thread while the store's delegates hear of the new root, so that a delegate
// asking for the root gets it instead of waiting for itself.
thread_local TessaronSDK* rootUnderCreation = nullptr;

class RootUnderCreationScope {
public:
    explicit RootUnderCreationScope(TessaronSDK* created) { rootUnderCreation = created; }
    ~RootUnderCreationScope() { rootUnderCreation = nullptr; }

    RootUnderCreationScope(const RootUnderCreationScope&) = delete;
    RootUnderCreationScope& operator=(const RootUnderCreationScope&) = delete;
};

} // namespace

class TessaronSDK::Impl {
public:
    // Written once by initialisation, read by node constructors and the facade on any thread.
    std::atomic<bool> initialized{false};
};

TessaronSDK::TessaronSDK() : TessaronObject(rootObjectName), impl(std::make_unique<Impl>()) {
    setObjectID(rootObjectName);
}

TessaronSDK::~TessaronSDK() = default;

TessaronSDK& TessaronSDK::getInstance() {
    if (TessaronSDK* existing = root.load(std::memory_order_acquire)) {
        return *existing;
    }
    if (rootUnderCreation != nullptr) {
        return *rootUnderCreation;
    }
    std::lock_guard<std::mutex> lock(rootCreationMutex);
    if (TessaronSDK* existing = root.load(std::memory_order_acquire)) {
        return *existing;
    }
    // A throwing construction stores nothing; the next call tries again.
    std::unique_ptr<TessaronSDK> created(new TessaronSDK());
    created->setObjectID(rootObjectName);
    created->setParentObject(nullptr);
    {
        RootUnderCreationScope scope(created.get());
        TessaronObjectStore::getInstance().addObject(created.get());
    }
    // Published only once it is in the store, so every caller finds it there.
    root.store(created.get(), std::memory_order_release);
    return *created.release();
}

bool TessaronSDK::isInitialized() { return getInstance().impl->initialized.load(std::memory_order_acquire); }

std::string TessaronSDK::getVersionName() { return "1.0.0"; }

std::uint32_t TessaronSDK::getBuildNumber() { return 1; }

std::uint32_t TessaronSDK::getMaxNumberOfFrames() { return 48000; }

} // namespace tessaron
