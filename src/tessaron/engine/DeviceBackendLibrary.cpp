/*
 * Loads the device backend library the first time a backend is asked for and keeps it loaded. Each
 * request then calls the library's single creation entry with the API as an int. If loading
 * failed, or the entry returns null, the caller gets a fallback backend instead. That fallback
 * lists no devices and reports -1 as its defaults. It refuses opening, starting and stopping with
 * AudioSystemError, and its error text names the failure.
 */
#include "tessaron/engine/DeviceBackendLibrary.h"

#include "tessaron/core/SiblingLibrary.h"

#include <string>

namespace tessaron {

namespace {

constexpr const char* libraryName = "libtessaron-devices.so";
// Defined in the device backend library (RtAudioBackend.cpp).
constexpr const char* entryName = "tessaron_createDeviceBackend";
using CreateFunction = AudioDeviceBackend* (*)(int api);

// What AudioIO gets when the library is missing: no devices, no streams.
class UnavailableBackend : public AudioDeviceBackend {
public:
    // Takes the loader's failure text, or a fixed message when the library loaded but its entry
    // gave no backend.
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
    // Never destroyed: a thread a host leaves running may start an engine while the process exits.
    static const auto& library =
        *new SiblingLibrary(SiblingLibrary::load(libraryName, {entryName}, "audio device library"));
    if (library.isLoaded()) {
        // entries[0] is entryName, the only entry asked of load; the unique_ptr takes ownership of
        // the returned backend.
        if (AudioDeviceBackend* backend = reinterpret_cast<CreateFunction>(library.entries[0])(static_cast<int>(api))) {
            return std::unique_ptr<AudioDeviceBackend>(backend);
        }
    }
    // An empty failure text means the library loaded, so the null came from the entry itself.
    return std::make_unique<UnavailableBackend>(library.failure.empty() ? "Could not create the audio device backend."
                                                                         : library.failure);
}

} // namespace tessaron
