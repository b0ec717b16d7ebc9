#include "tessaron/engine/RtAudioBackend.h"

#include "tessaron/core/EventEmitter.h"

#include <RtAudio.h>

#include <dlfcn.h>
#include <pthread.h>
#if __has_include(<jack/jack.h>)
#include <jack/jack.h>
#define TESSARON_HOLD_OFF_JACK_CANCELLATION 1
#endif

#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron {

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool abortInsteadOfStop = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool abortInsteadOfStop = true;
#else
constexpr bool abortInsteadOfStop = false;
#endif
#else
constexpr bool abortInsteadOfStop = false;
#endif

RtAudio::Api toRtAudio(AudioAPI api) {
    switch (api) {
    case AudioAPI::CoreAudio: return RtAudio::MACOSX_CORE;
    case AudioAPI::Alsa: return RtAudio::LINUX_ALSA;
    case AudioAPI::Jack: return RtAudio::UNIX_JACK;
    case AudioAPI::Pulse: return RtAudio::LINUX_PULSE;
    case AudioAPI::Oss: return RtAudio::LINUX_OSS;
    case AudioAPI::Asio: return RtAudio::WINDOWS_ASIO;
#if defined(_WIN32)
    case AudioAPI::Wasapi: return RtAudio::WINDOWS_WASAPI;
#endif
    case AudioAPI::DirectSound: return RtAudio::WINDOWS_DS;
    case AudioAPI::Dummy: return RtAudio::RTAUDIO_DUMMY;
    default: return RtAudio::UNSPECIFIED;  // the library probes JACK, PulseAudio, then ALSA
    }
}

AudioAPI fromRtAudio(RtAudio::Api api) {
    switch (api) {
    case RtAudio::MACOSX_CORE: return AudioAPI::CoreAudio;
    case RtAudio::LINUX_ALSA: return AudioAPI::Alsa;
    case RtAudio::UNIX_JACK: return AudioAPI::Jack;
    case RtAudio::LINUX_PULSE: return AudioAPI::Pulse;
    case RtAudio::LINUX_OSS: return AudioAPI::Oss;
    case RtAudio::WINDOWS_ASIO: return AudioAPI::Asio;
    case RtAudio::WINDOWS_WASAPI: return AudioAPI::Wasapi;
    case RtAudio::WINDOWS_DS: return AudioAPI::DirectSound;
    case RtAudio::RTAUDIO_DUMMY: return AudioAPI::Dummy;
    default: return AudioAPI::Unspecified;
    }
}

// 5.2's exception types by name; its numbers differ from ours.
AudioErrorType toErrorType(RtAudioError::Type type) {
    switch (type) {
    case RtAudioError::WARNING:
    case RtAudioError::DEBUG_WARNING: return AudioWarning;
    case RtAudioError::NO_DEVICES_FOUND: return AudioNoDevicesFound;
    case RtAudioError::INVALID_DEVICE: return AudioInvalidDevice;
    case RtAudioError::MEMORY_ERROR: return AudioMemoryError;
    case RtAudioError::INVALID_PARAMETER: return AudioInvalidParameter;
    case RtAudioError::INVALID_USE: return AudioInvalidUse;
    case RtAudioError::DRIVER_ERROR: return AudioDriverError;
    case RtAudioError::SYSTEM_ERROR: return AudioSystemError;
    case RtAudioError::THREAD_ERROR: return AudioThreadError;
    default: return AudioUnknownError;
    }
}

// Never destroyed: a stream may still be closed during static destruction.
std::mutex& serverMutex() {
    static auto* const mutex = new std::mutex;
    return *mutex;
}

constexpr const char* busyText = "A device listing or stream change is under way on another thread.";

} // namespace

RtAudioBackend::RtAudioBackend(AudioAPI api) : requestedApi(api) {
    // Made now unless an emission's caller would have to wait; else on the first call that holds
    // the turn.
    if (const std::unique_lock<std::mutex> turn = serverTurn(); turn.owns_lock()) {
        static_cast<void>(audio());
    }
}

RtAudioBackend::~RtAudioBackend() {
    stopStream();
    closeStream();
}

std::unique_lock<std::mutex> RtAudioBackend::serverTurn() {
    if (EventEmitter::isEmittingOnThisThread()) {
        return std::unique_lock<std::mutex>(serverMutex(), std::try_to_lock);
    }
    return std::unique_lock<std::mutex>(serverMutex());
}

RtAudio* RtAudioBackend::audio() {
    if (!rtAudio && !creationFailed) {
        const AudioErrorType created = guarded([&] {
            rtAudio = std::make_unique<RtAudio>(toRtAudio(requestedApi));
            rtAudio->showWarnings(true);
        });
        creationFailed = created != AudioNoError || !rtAudio;
        published.store(rtAudio.get(), std::memory_order_release);
    }
    return rtAudio.get();
}

void RtAudioBackend::setErrorText(std::string text) {
    const std::lock_guard<std::mutex> lock(stateMutex);
    lastErrorText = std::move(text);
}

template <typename Call>
AudioErrorType RtAudioBackend::guarded(Call&& call) {
    try {
        call();
        return AudioNoError;
    } catch (const RtAudioError& error) {
        setErrorText(error.getMessage());
        return toErrorType(error.getType());
    } catch (const std::exception& error) {
        setErrorText(error.what());
        return AudioUnknownError;
    }
}

AudioAPI RtAudioBackend::getCurrentApi() {
    RtAudio* const made = published.load(std::memory_order_acquire);
    return made != nullptr ? fromRtAudio(made->getCurrentApi()) : AudioAPI::Unspecified;
}

std::vector<AudioDeviceBackend::Device> RtAudioBackend::getDevices() {
    // Inside an emission while another thread holds the turn: no list.
    return tryGetDevices().value_or(std::vector<Device>());
}

std::optional<std::vector<AudioDeviceBackend::Device>> RtAudioBackend::tryGetDevices() {
    const std::unique_lock<std::mutex> turn = serverTurn();
    if (!turn.owns_lock()) {
        return std::nullopt;
    }
    return listDevices();
}

std::vector<AudioDeviceBackend::Device> RtAudioBackend::listDevices() {
    std::vector<Device> devices;
    RtAudio* const rt = audio();
    if (rt == nullptr) {
        return devices;
    }
    unsigned int count = 0;
    static_cast<void>(guarded([&] { count = rt->getDeviceCount(); }));
    for (unsigned int index = 0; index < count; ++index) {
        RtAudio::DeviceInfo info;
        if (guarded([&] { info = rt->getDeviceInfo(index); }) != AudioNoError || !info.probed) {
            continue;
        }
        Device device;
        device.index = index;
        device.info.name = info.name;
        device.info.inputChannels = info.inputChannels;
        device.info.outputChannels = info.outputChannels;
        device.info.isDefaultOutput = info.isDefaultOutput;
        device.info.isDefaultInput = info.isDefaultInput;
        device.info.sampleRates = info.sampleRates;
        device.info.preferredSampleRate = info.preferredSampleRate;
        // 5.2 does not report a current rate.
        devices.push_back(std::move(device));
    }
    const std::lock_guard<std::mutex> lock(stateMutex);
    lastDevices = devices;
    return devices;
}

int RtAudioBackend::defaultDevice(bool output) {
    // 5.2 answers device 0 even when there is none: trust only a flagged device with channels.
    // Probing every device again is slow on JACK (a client per device): the callers have just
    // enumerated.
    std::vector<Device> devices;
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        devices = lastDevices;
    }
    if (devices.empty()) {
        devices = getDevices();
    }
    for (const Device& device : devices) {
        const bool flagged = output ? device.info.isDefaultOutput : device.info.isDefaultInput;
        const unsigned int channels = output ? device.info.outputChannels : device.info.inputChannels;
        if (flagged && channels != 0) {
            return static_cast<int>(device.index);
        }
    }
    return -1;
}

int RtAudioBackend::getDefaultInputDevice() { return defaultDevice(false); }

int RtAudioBackend::getDefaultOutputDevice() { return defaultDevice(true); }

AudioErrorType RtAudioBackend::openStream(const Channels* output, const Channels* input, unsigned int sampleRate,
                                          unsigned int& bufferFrames, StreamCallback streamCallbackFunction,
                                          void* streamUserData) {
    const std::unique_lock<std::mutex> turn = serverTurn();
    if (!turn.owns_lock()) {
        setErrorText(busyText);
        return AudioDevicesBusy;
    }
    RtAudio* const rt = audio();
    if (rt == nullptr) {
        setErrorText("No audio API is available.");
        return AudioNoDevicesFound;
    }
    if (rt->isStreamOpen()) {
        setErrorText("A stream is already open.");
        return AudioInvalidUse;
    }
    callback = streamCallbackFunction;
    userData = streamUserData;
    RtAudio::StreamParameters outputParameters;
    RtAudio::StreamParameters inputParameters;
    if (output != nullptr) {
        outputParameters.deviceId = output->deviceIndex;
        outputParameters.nChannels = output->numberOfChannels;
    }
    if (input != nullptr) {
        inputParameters.deviceId = input->deviceIndex;
        inputParameters.nChannels = input->numberOfChannels;
    }
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
    options.numberOfBuffers = 0;
    options.priority = 0;
    // Without a name, JACK shows RtAudio's own ("RtApiJack").
    {
        const std::lock_guard<std::mutex> lock(stateMutex);
        options.streamName = streamName;
    }
    const AudioErrorType opened = guarded([&] {
        rt->openStream(output != nullptr ? &outputParameters : nullptr, input != nullptr ? &inputParameters : nullptr,
                       RTAUDIO_FLOAT32, sampleRate, &bufferFrames, &RtAudioBackend::streamCallback, this, &options);
    });
    streamRate = sampleRate;
    streamFrames = bufferFrames;
    return opened;
}

void RtAudioBackend::setStreamName(const std::string& name) {
    const std::lock_guard<std::mutex> lock(stateMutex);
    streamName = name;
}

AudioErrorType RtAudioBackend::startStream() {
    const std::unique_lock<std::mutex> turn = serverTurn();
    if (!turn.owns_lock()) {
        setErrorText(busyText);
        return AudioDevicesBusy;
    }
    if (!rtAudio || !rtAudio->isStreamOpen()) {
        setErrorText("No stream is open.");
        return AudioInvalidUse;
    }
    return guarded([&] { rtAudio->startStream(); });
}

AudioErrorType RtAudioBackend::stopStream() {
    const std::lock_guard<std::mutex> turn(serverMutex());
    if (!rtAudio || !rtAudio->isStreamRunning()) {
        return AudioNoError;
    }
    const bool jack = rtAudio->getCurrentApi() == RtAudio::UNIX_JACK;
    // No more blocks: the server has gone and 5.2 is closing the stream on its own thread;
    // stopping it as well would free the client twice.
    if (jack && !blocksArrive() && waitUntilNotRunning(std::chrono::seconds(2))) {
        return AudioNoError;
    }
    return guarded([&] {
        if (abortInsteadOfStop || jack) {
            rtAudio->abortStream();
        } else {
            rtAudio->stopStream();
        }
    });
}

void RtAudioBackend::closeStream() {
    const std::lock_guard<std::mutex> turn(serverMutex());
    if (rtAudio && rtAudio->isStreamOpen()) {
        static_cast<void>(guarded([&] { rtAudio->closeStream(); }));
    }
}

bool RtAudioBackend::isStreamOpen() {
    RtAudio* const made = published.load(std::memory_order_acquire);
    return made != nullptr && made->isStreamOpen();
}

bool RtAudioBackend::isStreamRunning() {
    RtAudio* const made = published.load(std::memory_order_acquire);
    return made != nullptr && made->isStreamRunning();
}

std::string RtAudioBackend::getErrorText() {
    const std::lock_guard<std::mutex> lock(stateMutex);
    return lastErrorText;
}

bool RtAudioBackend::blocksArrive() {
    const double blockSeconds = streamRate != 0 ? static_cast<double>(streamFrames) / streamRate : 0.0;
    const auto limit = std::chrono::milliseconds(100) +
                       std::chrono::milliseconds(static_cast<long long>(4000.0 * blockSeconds));
    const std::uint64_t seen = blocks.load();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (blocks.load() == seen) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool RtAudioBackend::waitUntilNotRunning(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (rtAudio->isStreamRunning()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int RtAudioBackend::streamCallback(void* output, void* input, unsigned int frames, double streamTime,
                                   unsigned int status, void* userData) {
    auto* self = static_cast<RtAudioBackend*>(userData);
    // An asynchronous cancel inside the block would unwind through code that cannot take it
    // (noexcept frames, catch-all handlers) and end the process; a pending one lands on return.
    // The wrapper around 5.2's whole callback does the same where it stands in front of libjack;
    // this holds when a host binds 5.2 to libjack directly.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    self->callback(static_cast<float*>(output), static_cast<float*>(input), frames, status, self->userData);
    self->blocks.fetch_add(1, std::memory_order_relaxed);
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

} // namespace tessaron

#if defined(TESSARON_HOLD_OFF_JACK_CANCELLATION)
// libjack runs a client's callbacks on threads of its own, with asynchronous cancellation, and
// cancels those threads when the client closes: also when RtAudio closes its stream from a
// thread it starts in its shutdown callback after the server went away, while that callback still
// writes its message to std::cerr. A cancel that lands in RtAudio's code unwinds through frames
// that cannot take it and ends the process. These definitions stand in front of libjack's for
// the libraries that resolve JACK's symbols after this one (RtAudio, whether this library is
// linked or loaded): every callback runs with cancellation held off, and a cancel that came
// meanwhile acts when the callback has returned, in libjack's own code as it would without them.
// A close still ends: none of RtAudio's callbacks, nor the engine's block, waits for the thread
// that closes. A host that links libjack itself binds RtAudio to libjack directly, without them.
namespace {

template <typename Function>
Function nextDefinition(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// A callback as its caller registered it; kept until its client is closed.
struct HeldOffCallback {
    jack_client_t* client = nullptr;
    JackShutdownCallback shutdown = nullptr;
    JackProcessCallback process = nullptr;
    JackXRunCallback xrun = nullptr;
    void* arg = nullptr;
};

// Never destroyed: a client still open at exit runs its callbacks after static destruction.
struct HeldOffCallbacks {
    std::mutex mutex;
    std::vector<std::unique_ptr<HeldOffCallback>> callbacks;
};

HeldOffCallbacks& heldOff() {
    static auto* const held = new HeldOffCallbacks;
    return *held;
}

HeldOffCallback* keep(const HeldOffCallback& callback) {
    HeldOffCallbacks& held = heldOff();
    const std::lock_guard<std::mutex> lock(held.mutex);
    held.callbacks.push_back(std::make_unique<HeldOffCallback>(callback));
    return held.callbacks.back().get();
}

// Not noexcept, and no object lives across the last call: a pending cancel acted on when
// cancellation is enabled again unwinds through these frames.
void shutdownHeldOff(void* arg) {
    const auto* callback = static_cast<const HeldOffCallback*>(arg);
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    callback->shutdown(callback->arg);
    pthread_setcancelstate(previous, nullptr);
}

// Runs on the audio thread: no allocation, no locks.
int processHeldOff(jack_nframes_t frames, void* arg) {
    const auto* callback = static_cast<const HeldOffCallback*>(arg);
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const int result = callback->process(frames, callback->arg);
    pthread_setcancelstate(previous, nullptr);
    return result;
}

int xrunHeldOff(void* arg) {
    const auto* callback = static_cast<const HeldOffCallback*>(arg);
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const int result = callback->xrun(callback->arg);
    pthread_setcancelstate(previous, nullptr);
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void jack_on_shutdown(jack_client_t* client,
                                                                        JackShutdownCallback shutdown, void* arg) {
    static const auto next = nextDefinition<void (*)(jack_client_t*, JackShutdownCallback, void*)>("jack_on_shutdown");
    next(client, &shutdownHeldOff, keep({.client = client, .shutdown = shutdown, .arg = arg}));
}

extern "C" __attribute__((visibility("default"))) int jack_set_process_callback(jack_client_t* client,
                                                                                JackProcessCallback process,
                                                                                void* arg) {
    static const auto next =
        nextDefinition<int (*)(jack_client_t*, JackProcessCallback, void*)>("jack_set_process_callback");
    return next(client, &processHeldOff, keep({.client = client, .process = process, .arg = arg}));
}

extern "C" __attribute__((visibility("default"))) int jack_set_xrun_callback(jack_client_t* client,
                                                                             JackXRunCallback xrun, void* arg) {
    static const auto next = nextDefinition<int (*)(jack_client_t*, JackXRunCallback, void*)>("jack_set_xrun_callback");
    return next(client, &xrunHeldOff, keep({.client = client, .xrun = xrun, .arg = arg}));
}

// The client's callbacks are freed once its threads have ended; they are taken out first, as a
// client opened meanwhile on another thread may get the same address.
extern "C" __attribute__((visibility("default"))) int jack_client_close(jack_client_t* client) {
    static const auto next = nextDefinition<int (*)(jack_client_t*)>("jack_client_close");
    std::vector<std::unique_ptr<HeldOffCallback>> closing;
    {
        HeldOffCallbacks& held = heldOff();
        const std::lock_guard<std::mutex> lock(held.mutex);
        for (auto& callback : held.callbacks) {
            if (callback->client == client) {
                closing.push_back(std::move(callback));
            }
        }
        std::erase(held.callbacks, nullptr);
    }
    return next(client);
}
#endif

// The entry point DeviceBackendLibrary looks up when it loads this library.
extern "C" __attribute__((visibility("default"))) tessaron::AudioDeviceBackend* tessaron_createDeviceBackend(int api) {
    try {
        return new tessaron::RtAudioBackend(static_cast<tessaron::AudioAPI>(api));
    } catch (const std::exception&) {
        return nullptr;
    }
}
