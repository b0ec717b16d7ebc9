#include "tessaron/engine/DeviceBackendLibrary.h"

#include "tessaron/core/Logger.h"

#include <filesystem>
#include <string>

#include <dlfcn.h>

namespace tessaron {

namespace {

constexpr const char* libraryName = "libtessaron-devices.so";
// Defined in the device backend library (RtAudioBackend.cpp).
constexpr const char* entryName = "tessaron_createDeviceBackend";
using CreateFunction = AudioDeviceBackend* (*)(int api);

struct LoadedLibrary {
    CreateFunction create = nullptr;
    std::string failure;
};

// Beside this library first (the build tree, an install prefix), then the loader's search path.
LoadedLibrary load() {
    static const int anchor = 0;
    std::string path = libraryName;
    Dl_info self{};
    if (::dladdr(&anchor, &self) != 0 && self.dli_fname != nullptr) {
        path = (std::filesystem::path(self.dli_fname).parent_path() / libraryName).string();
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    }
    LoadedLibrary loaded;
    if (handle == nullptr) {
        const char* error = ::dlerror();
        loaded.failure = std::string("Could not load the audio device library: ") + (error != nullptr ? error : path);
    } else if (void* entry = ::dlsym(handle, entryName); entry == nullptr) {
        loaded.failure = std::string("The audio device library has no ") + entryName + ".";
    } else {
        loaded.create = reinterpret_cast<CreateFunction>(entry);
    }
    if (!loaded.failure.empty()) {
        Logger::error("[DeviceBackendLibrary] " + loaded.failure);
    }
    return loaded;
}

// What AudioIO gets when the library is missing: no devices, no streams.
class UnavailableBackend : public AudioDeviceBackend {
public:
    explicit UnavailableBackend(std::string failure) : failure(std::move(failure)) {}

    AudioAPI getCurrentApi() override { return AudioAPI::Unspecified; }
    std::vector<Device> getDevices() override { return {}; }
    int getDefaultInputDevice() override { return -1; }
    int getDefaultOutputDevice() override { return -1; }
    AudioErrorType openStream(const Channels*, const Channels*, unsigned int, unsigned int&, StreamCallback,
                              void*) override {
        return AudioSystemError;
    }
    AudioErrorType startStream() override { return AudioSystemError; }
    AudioErrorType stopStream() override { return AudioSystemError; }
    void closeStream() override {}
    bool isStreamOpen() override { return false; }
    bool isStreamRunning() override { return false; }
    std::string getErrorText() override { return failure; }

private:
    const std::string failure;
};

} // namespace

std::unique_ptr<AudioDeviceBackend> DeviceBackendLibrary::createBackend(AudioAPI api) {
    static const LoadedLibrary library = load();
    if (library.create != nullptr) {
        if (AudioDeviceBackend* backend = library.create(static_cast<int>(api))) {
            return std::unique_ptr<AudioDeviceBackend>(backend);
        }
    }
    return std::make_unique<UnavailableBackend>(library.failure.empty() ? "Could not create the audio device backend."
                                                                         : library.failure);
}

} // namespace tessaron
