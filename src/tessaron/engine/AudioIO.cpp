/*
 * Wraps one device backend (the caller's factory's, or else the library's) to list devices under
 * IDs of its own, complete stream parameters per direction, and run one stream whose blocks reach
 * a planar callback. openStream runs in order: setupStreamParameters lists the devices and fills
 * in devices and channel counts, describe maps each side to a backend index, the sample rates are
 * tried in turn, then padding scratch is allocated and the stream started. The backend hands
 * runBlock planar blocks holding only the channels the device opened. runBlock points the missing
 * requested channels at zeroed scratch, so the callback always sees the count it asked for.
 * Control threads share the parameters, index map and last listing under one mutex, and take turns
 * at listing under a second. The Direction records are written only while no stream is open.
 */
#include "tessaron/engine/AudioIO.h"

#include "tessaron/audio/AudioData.h"
#include "tessaron/core/EventEmitter.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/RepeatedWarning.h"
#include "tessaron/engine/DeviceBackendLibrary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

namespace tessaron {

namespace {

// The audio I/O library renumbers its devices whenever one comes or goes (on JACK, every client
// is a device), so devices get IDs of our own, keyed by API and name and never reused. A name
// listed twice in one enumeration is told apart by its occurrence.
class DeviceIds {
public:
    // Keys join the API number, name and occurrence with newlines; a new key takes the counter's
    // next value, so IDs start at 1 and a key seen before keeps its ID for the whole process.
    // Example: two devices named "Out" in one listing get occurrences 0 and 1 and so two different
    // IDs.
    static unsigned int idFor(AudioAPI api, const std::string& name, unsigned int occurrence) {
        // Never destroyed: built after the hand-off thread, they would go at exit before it has
        // run its last tasks, which may start a stream and list the devices.
        static auto* const mutex = new std::mutex;
        static auto* const ids = new std::map<std::string, unsigned int>;
        static unsigned int next = 1;
        const std::string key = std::to_string(static_cast<unsigned int>(api)) + "\n" + name + "\n" +
                                std::to_string(occurrence);
        const std::lock_guard<std::mutex> lock(*mutex);
        // emplace leaves an existing entry alone and answers added false, so next advances only
        // for a key not seen before.
        const auto [entry, added] = ids->emplace(key, next);
        if (added) {
            ++next;
        }
        return entry->second;
    }
};

// A set factory wins only when it answers a backend; an empty factory or a null answer falls back
// to the library's backend for the API.
std::unique_ptr<AudioDeviceBackend> makeBackend(const AudioDeviceBackendFactory& factory, AudioAPI api) {
    if (factory) {
        if (std::unique_ptr<AudioDeviceBackend> backend = factory(api)) {
            return backend;
        }
    }
    return DeviceBackendLibrary::createBackend(api);
}

// frames counts floats, not bytes; callers clearing several planar channels pass frames times
// channels.
void zero(float* samples, unsigned int frames) { std::memset(samples, 0, sizeof(float) * frames); }

} // namespace

class AudioIO::Impl {
public:
    // One direction of the stream as opened.
    struct Direction {
        // Set by openStream's describe; a side not asked for stays closed with zero channels.
        bool open = false;
        // The channel count the callback sees, which may exceed what the device opened.
        unsigned int requestedChannels = 0;
        // The smaller of the device's channels and the requested count; this is what the backend
        // opens and what its planar block holds.
        unsigned int deviceChannels = 0;
        // Holds requestedChannels minus deviceChannels channels of padding, sized to the buffer;
        // null when no padding is needed.
        std::unique_ptr<buffer::AudioData<float>> scratch;
        // Sized to maxNumberOfChannels, which openStream refuses to exceed, so every requested
        // channel has a slot.
        std::array<float*, maxNumberOfChannels> pointers{};

        // Points the channels at the library's block and the padding at zeroed scratch.
        float** map(float* block, unsigned int frames) {
            // The block is planar, channel c starting at c times frames. Example: 4 requested, 2
            // opened, 256 frames: channels 0 and 1 point at block and block+256, channels 2 and 3
            // at scratch channels 0 and 1, cleared on each block so they never carry a previous
            // block's samples.
            for (unsigned int c = 0; c < requestedChannels; ++c) {
                if (c < deviceChannels) {
                    pointers[c] = block + static_cast<std::size_t>(c) * frames;
                } else {
                    pointers[c] = scratch->getChannelPointers()[c - deviceChannels];
                    zero(pointers[c], frames);
                }
            }
            return pointers.data();
        }

        // Answers 0 without scratch, so runBlock's size check fails for any nonzero block when
        // padding is needed but none was allocated.
        unsigned int scratchFrames() const { return scratch ? scratch->getMaxNumberOfFrames() : 0; }
    };

    // The backend is chosen once here; every later listing, open and close goes through it.
    Impl(AudioAPI api, AudioCallback callback, void* userData, const AudioDeviceBackendFactory& factory)
        : backend(makeBackend(factory, api)), callback(callback), userData(userData) {}

    // The devices by ID. Inside an emission, answers the last list when there is one; before
    // there is one, AudioDevicesBusy while another thread lists devices or changes a stream.
    AudioErrorType queryDevices(std::map<unsigned int, SystemAudioDevice>& devices) {
        Logger::debug("[AudioIO] Querying audio devices...");
        // An emission on this thread must not block: it answers from the cached list, and
        // otherwise only tries the listing turn and the backend's non-blocking listing.
        const bool waits = !EventEmitter::isEmittingOnThisThread();
        std::uint64_t begunBefore = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            // Not the listing's turn: listeners asking at every block would take it again and
            // again, and a control thread waiting for it would never get it.
            if (!waits && lastListing) {
                devices = *lastListing;
                return AudioNoError;
            }
            // Counting the listings begun so far lets a listing that finishes while this call
            // waits for its turn be recognised as newer.
            begunBefore = listingsBegun;
        }
        // One listing of this object at a time, so that the last to end is the one kept.
        std::unique_lock<std::mutex> turn(listingMutex, std::defer_lock);
        if (waits) {
            turn.lock();
        } else {
            // A failed try leaves turn unowned; listed then stays empty and the cached list
            // answers below.
            static_cast<void>(turn.try_lock());
        }
        std::optional<std::vector<AudioDeviceBackend::Device>> listed;
        std::uint64_t number = 0;
        if (turn.owns_lock()) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // A listing begun since this call began, while it waited, is as fresh as its own.
                if (lastListing && lastListingNumber > begunBefore) {
                    devices = *lastListing;
                    return AudioNoError;
                }
                // Numbered under the mutex, so each listing gets a distinct, rising number.
                number = ++listingsBegun;
            }
            // Either listing answering none takes the same path as a missed turn.
            listed = waits ? backend->getDevices() : backend->tryGetDevices();
        }
        // Without a fresh list the cached one answers; with none cached the result is
        // AudioDevicesBusy, also when a blocking listing itself came back empty-handed.
        if (!listed) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!lastListing) {
                return AudioDevicesBusy;
            }
            devices = *lastListing;
            return AudioNoError;
        }
        // Asked after the listing: the backend may settle its API only then.
        const AudioAPI api = backend->getCurrentApi();
        // seen counts each name's occurrences in this listing, so a name's second entry gets
        // occurrence 1 whatever its backend index.
        std::map<std::string, unsigned int> seen;
        std::map<unsigned int, unsigned int> indices;
        devices.clear();
        for (AudioDeviceBackend::Device& device : *listed) {
            const unsigned int id = DeviceIds::idFor(api, device.info.name, seen[device.info.name]++);
            Logger::debug("[AudioIO] Querying device ID: " + std::to_string(id));
            device.info.id = id;
            // The backend index is what opening a stream and matching the default device need; it
            // can change from listing to listing while the ID stays.
            indices[id] = device.index;
            devices.emplace(id, std::move(device.info));
        }
        Logger::debug("[AudioIO] Found " + std::to_string(devices.size()) + " audio devices.");
        // turn is still held here, so listings end one at a time and the list kept is from the
        // last listing to finish; the index map and the list are replaced together.
        const std::lock_guard<std::mutex> lock(mutex);
        deviceIndices = std::move(indices);
        lastListing = devices;
        lastListingNumber = number;
        return AudioNoError;
    }

    // The devices, in ascending ID order, that pass the filter.
    Result<std::vector<SystemAudioDevice>> listDevices(bool (SystemAudioDevice::*keep)() const) {
        std::map<unsigned int, SystemAudioDevice> found;
        const AudioErrorType listed = queryDevices(found);
        if (listed != AudioNoError) {
            return Error("Could not list the audio devices: " + errorTypeToString(listed));
        }
        std::vector<SystemAudioDevice> devices;
        for (auto& [id, device] : found) {
            if (keep == nullptr || (device.*keep)()) {
                devices.push_back(std::move(device));
            }
        }
        return devices;
    }

    // The record of the default device on one side, or none.
    SystemAudioDevice defaultDevice(bool output, const std::map<unsigned int, SystemAudioDevice>& devices) {
        // The backend answers its own index for the default, negative for none; it is matched to
        // an ID through the last listing's index map.
        const int index = output ? backend->getDefaultOutputDevice() : backend->getDefaultInputDevice();
        if (index < 0) {
            return SystemAudioDevice();
        }
        const std::map<unsigned int, unsigned int> indices = copyDeviceIndices();
        for (const auto& [id, device] : devices) {
            const auto found = indices.find(id);
            if (found != indices.end() && found->second == static_cast<unsigned int>(index)) {
                return device;
            }
        }
        return SystemAudioDevice();
    }

    std::map<unsigned int, unsigned int> copyDeviceIndices() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return deviceIndices;
    }

    StreamParameters copyParameters() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return parameters;
    }

    // Keeps the selected device only when its ID is in this listing and it has channels on this
    // side, refreshing the record from the listing; otherwise the side's default replaces it, or
    // an invalid record when there is none. A channel count of 0 means all of the device's: a
    // default output with 2 outputs gives 2. A nonzero count is kept even above the device's
    // count, and openStream pads the difference.
    void completeDirection(StreamParameters& parameters, bool output,
                           const std::map<unsigned int, SystemAudioDevice>& devices) {
        SystemAudioDevice& selected = output ? parameters.selectedOutputDevice : parameters.selectedInputDevice;
        unsigned int& channels = output ? parameters.numberOfOutputChannels : parameters.numberOfInputChannels;
        const auto found = devices.find(selected.id);
        const bool usable = selected.isValid() && found != devices.end() &&
                            (output ? found->second.hasOutputChannels() : found->second.hasInputChannels());
        if (!usable) {
            selected = defaultDevice(output, devices);
            const char* side = output ? "output" : "input";
            if (selected.isValid()) {
                Logger::info(std::string("[AudioIO] Default ") + side + " device ID: " + std::to_string(selected.id));
            } else {
                Logger::error(std::string("[AudioIO] No default ") + side + " device found.");
            }
        } else {
            selected = found->second;
        }
        if (selected.isValid() && channels == 0) {
            channels = output ? selected.outputChannels : selected.inputChannels;
        }
    }

    // Answers code unchanged so the caller can pass it on after the backend's text is logged.
    AudioErrorType fail(AudioErrorType code, const std::string& prefix) {
        const std::string text = backend->getErrorText();
        Logger::error("[AudioIO] Error: " + text);
        Logger::error(prefix + text);
        return code;
    }

    static void onBlock(float* output, float* input, unsigned int frames, unsigned int status, void* user) {
        // user is the Impl that openStream registered with the backend.
        static_cast<Impl*>(user)->runBlock(output, input, frames, status);
    }

    // Runs on the stream thread: no allocation, no lock.
    void runBlock(float* output, float* input, unsigned int frames, unsigned int status) {
        if (status == 1) {
            inputOverflows.report([] { return std::string("[AudioIO] Stream input overflow detected."); });
        } else if (status == 2) {
            outputUnderflows.report([] { return std::string("[AudioIO] Stream output underflow detected."); });
        }
        if (callback == nullptr) {
            return;
        }
        // Padding is read from scratch, so a block longer than the scratch would run past it.
        // Example: 256 frames of scratch and a 512-frame block on a side with padding silence the
        // output and skip the callback.
        const bool paddingFits = (inputSide.requestedChannels <= inputSide.deviceChannels ||
                                  frames <= inputSide.scratchFrames()) &&
                                 (outputSide.requestedChannels <= outputSide.deviceChannels ||
                                  frames <= outputSide.scratchFrames());
        if (!paddingFits) {
            silence(output, frames);
            oversizedBlocks.report([frames] {
                return "[AudioIO] Block of " + std::to_string(frames) + " frames exceeds the stream's buffer; silenced.";
            });
            return;
        }
        // A side not opened gets a null block; it is then passed with 0 channels and its pointer
        // array is left untouched.
        float** inputs = input != nullptr ? inputSide.map(input, frames) : inputSide.pointers.data();
        float** outputs = output != nullptr ? outputSide.map(output, frames) : outputSide.pointers.data();
        // Exceptions are caught so none leaves the backend's stream thread; the output is cleared
        // so a half-written block is not played.
        try {
            callback(inputs, input != nullptr ? inputSide.requestedChannels : 0, outputs,
                     output != nullptr ? outputSide.requestedChannels : 0, frames, sampleRate, userData);
        } catch (const std::exception& error) {
            silence(output, frames);
            callbackFailures.report([&error] { return std::string("[AudioIO] Stream callback failed: ") + error.what(); });
        } catch (...) {
            silence(output, frames);
            callbackFailures.report([] { return std::string("[AudioIO] Stream callback failed."); });
        }
    }

    // The backend's output block holds deviceChannels planar channels, so that many are cleared;
    // the scratch padding is not.
    void silence(float* output, unsigned int frames) const {
        if (output != nullptr) {
            zero(output, frames * outputSide.deviceChannels);
        }
    }

    std::unique_ptr<AudioDeviceBackend> backend;
    // May be null: runBlock then only reports overflows and underflows.
    AudioCallback callback;
    void* userData;
    // Read by control threads beside a start on another: held only to copy or replace the two
    // below, never by the stream thread.
    mutable std::mutex mutex;
    // What setupStreamParameters last stored; read through copyParameters and the getCurrent
    // calls.
    StreamParameters parameters;
    // Our device ID to the backend's index, and the devices, as of the last query.
    std::map<unsigned int, unsigned int> deviceIndices;
    // Empty until a listing succeeds; inside an emission it answers in place of a listing.
    std::optional<std::map<unsigned int, SystemAudioDevice>> lastListing;
    // Listings begun so far, and the number of the one kept.
    std::uint64_t listingsBegun = 0;
    std::uint64_t lastListingNumber = 0;
    // Held for a whole listing; inside an emission only tried.
    std::mutex listingMutex;
    // Set after a successful open and before the stream is started, zeroed by closeStream;
    // sampleRate is passed to every callback.
    unsigned int bufferFrames = 0;
    unsigned int sampleRate = 0;
    // Written on the control thread only while no stream runs; read by the stream thread.
    Direction inputSide;
    Direction outputSide;
    RepeatedWarning inputOverflows;
    RepeatedWarning outputUnderflows;
    RepeatedWarning oversizedBlocks;
    RepeatedWarning callbackFailures;
};

AudioIO::AudioIO(AudioAPI api, const StreamParameters& parameters, AudioCallback callback, void* userData,
                 AudioDeviceBackendFactory backendFactory)
    : impl(std::make_unique<Impl>(api, callback, userData, backendFactory)) {
    // The API the backend settled on: an API asked for that the platform lacks leaves the choice
    // open.
    const std::string apiName = getApiName(impl->backend->getCurrentApi());
    Logger::info("[AudioIO] Creating AudioIO with API: " + apiName);
    // Completes both directions at once, so the current devices can be asked before any stream
    // opens; a failure is only logged and the object is still built.
    const AudioErrorType result = setupStreamParameters(true, true, parameters);
    if (result != AudioNoError) {
        Logger::error("[AudioIO] Failed to setup stream parameters: " + errorTypeToString(result));
    } else {
        Logger::info("[AudioIO] Successfully created AudioIO with API: " + apiName +
                     "\nDefault stream parameters:\n" + impl->copyParameters().toString());
    }
}

AudioIO::~AudioIO() { closeStream(); }

void AudioIO::setStreamName(const std::string& name) { impl->backend->setStreamName(name); }

AudioErrorType AudioIO::setupStreamParameters(bool input, bool output, const StreamParameters& parameters) {
    Logger::info("[AudioIO] Setting up stream parameters...");
    if (!input && !output) {
        return AudioInvalidParameter;
    }
    // Works on a copy and stores it only once complete, so readers never see a half-filled record.
    StreamParameters completed = parameters;
    const auto store = [this, &completed] {
        const std::lock_guard<std::mutex> lock(impl->mutex);
        impl->parameters = completed;
    };
    std::map<unsigned int, SystemAudioDevice> devices;
    const AudioErrorType listed = impl->queryDevices(devices);
    if (listed != AudioNoError) {
        return listed;
    }
    // With no devices the parameters are stored as given and AudioNoDevicesFound is answered.
    if (devices.empty()) {
        store();
        return AudioNoDevicesFound;
    }
    if (input) {
        impl->completeDirection(completed, false, devices);
    } else {
        // A side not asked for is cleared to an invalid device and 0 channels, so
        // getCurrentInputDevice then answers none.
        completed.selectedInputDevice = SystemAudioDevice();
        completed.numberOfInputChannels = 0;
    }
    if (output) {
        impl->completeDirection(completed, true, devices);
    } else {
        completed.selectedOutputDevice = SystemAudioDevice();
        completed.numberOfOutputChannels = 0;
    }
    store();
    return AudioNoError;
}

AudioErrorType AudioIO::openStream(bool input, bool output, const StreamParameters& parameters) {
    // One stream at a time: the Direction records below may be rewritten only while no stream
    // runs.
    if (impl->backend->isStreamOpen()) {
        Logger::error("[AudioIO] Failed to open stream: a stream is already open.");
        return AudioInvalidUse;
    }
    const AudioErrorType setup = setupStreamParameters(input, output, parameters);
    if (setup != AudioNoError) {
        return setup;
    }
    const StreamParameters stored = impl->copyParameters();
    const std::map<unsigned int, unsigned int> indices = impl->copyDeviceIndices();
    // The Direction pointer arrays hold maxNumberOfChannels entries.
    if (stored.numberOfInputChannels > maxNumberOfChannels || stored.numberOfOutputChannels > maxNumberOfChannels) {
        Logger::error("[AudioIO] Failed to open stream: more than " + std::to_string(maxNumberOfChannels) +
                      " channels in a direction.");
        return AudioInvalidParameter;
    }
    if (stored.preferredBufferSize > maxBufferSize) {
        Logger::error("[AudioIO] Failed to open stream: the preferred buffer size is above " +
                      std::to_string(maxBufferSize) + " frames.");
        return AudioInvalidParameter;
    }

    // One side of the request for the backend; false when its device is gone.
    const auto describe = [&indices](const SystemAudioDevice& device, unsigned int requested,
                                     unsigned int deviceChannels, Impl::Direction& side,
                                     AudioDeviceBackend::Channels& channels) {
        const auto index = indices.find(device.id);
        if (!device.isValid() || index == indices.end()) {
            return false;
        }
        side.open = true;
        side.requestedChannels = requested;
        side.deviceChannels = std::min(deviceChannels, requested);
        channels.deviceIndex = index->second;
        channels.numberOfChannels = side.deviceChannels;
        return true;
    };
    // Both sides are reset first, so a side not asked for stays closed, with no scratch.
    impl->inputSide = Impl::Direction();
    impl->outputSide = Impl::Direction();
    AudioDeviceBackend::Channels inputChannels;
    AudioDeviceBackend::Channels outputChannels;
    // A selected device absent from the index map (none selected, or not in the last listing)
    // fails here, before anything is opened.
    if ((input && !describe(stored.selectedInputDevice, stored.numberOfInputChannels,
                            stored.selectedInputDevice.inputChannels, impl->inputSide, inputChannels)) ||
        (output && !describe(stored.selectedOutputDevice, stored.numberOfOutputChannels,
                             stored.selectedOutputDevice.outputChannels, impl->outputSide, outputChannels))) {
        Logger::error("[AudioIO] Failed to open stream: " + errorTypeToString(AudioInvalidDevice));
        return AudioInvalidDevice;
    }

    Logger::info("Opening stream with parameters:\n" + stored.toString());
    const std::vector<unsigned int> rates = stored.getValidSampleRates();
    if (rates.empty()) {
        Logger::error("[AudioIO] No valid sample rates found for the selected device.");
        return AudioSystemError;
    }
    AudioErrorType lastError = AudioUnknownError;
    bool opened = false;
    // Rates are tried in the order getValidSampleRates answers; the first that opens is kept.
    for (const unsigned int rate : rates) {
        Logger::info("[AudioIO] Trying to open stream with sample rate: " + std::to_string(rate));
        unsigned int frames = stored.getPreferredBufferSizeForSampleRate(rate);
        // The backend takes the output side before the input side; a side not asked for is passed
        // as null.
        lastError = impl->backend->openStream(output ? &outputChannels : nullptr, input ? &inputChannels : nullptr,
                                              rate, frames, &Impl::onBlock, impl.get());
        if (lastError == AudioNoError) {
            impl->sampleRate = rate;
            impl->bufferFrames = frames;
            opened = true;
            break;
        }
        Logger::error("[AudioIO] Error: " + impl->backend->getErrorText());
        Logger::info("[AudioIO] Failed to open stream with sample rate: " + std::to_string(rate) +
                     ", error: " + impl->backend->getErrorText());
    }
    if (!opened) {
        Logger::error("[AudioIO] Failed to open stream: " + impl->backend->getErrorText());
        // Resets the Direction records and rates; the error of the last rate tried is answered.
        closeStream();
        return lastError;
    }

    for (Impl::Direction* side : {&impl->inputSide, &impl->outputSide}) {
        // A closed side has 0 requested and 0 device channels, so no padding and no scratch.
        const unsigned int padding = side->requestedChannels - side->deviceChannels;
        if (side->open && padding != 0) {
            // At least one frame, so the scratch has room even when the buffer size is 0.
            side->scratch = std::make_unique<buffer::AudioData<float>>(padding, std::max(impl->bufferFrames, 1u));
        }
    }
    impl->inputOverflows.reset();
    impl->outputUnderflows.reset();
    // A failed start closes the stream again and answers the start's error.
    const AudioErrorType started = impl->backend->startStream();
    if (started != AudioNoError) {
        impl->fail(started, "[AudioIO] Failed to start stream: ");
        closeStream();
        return started;
    }
    Logger::info("[AudioIO] Successfully opened stream. Sample rate: " + std::to_string(impl->sampleRate) +
                 ". Buffer size: " + std::to_string(impl->bufferFrames));
    return AudioNoError;
}

void AudioIO::closeStream() {
    // Stopped only when running; closing follows in every case, also with nothing open, as from
    // the destructor and openStream's failure paths.
    if (impl->backend->isStreamRunning() && impl->backend->stopStream() != AudioNoError) {
        Logger::error("[AudioIO] Error: " + impl->backend->getErrorText());
    }
    impl->backend->closeStream();
    // Cleared after the backend closes, so no stream thread can still be reading them.
    impl->inputSide = Impl::Direction();
    impl->outputSide = Impl::Direction();
    impl->sampleRate = 0;
    impl->bufferFrames = 0;
}

Result<std::vector<SystemAudioDevice>> AudioIO::getAudioDevices() { return impl->listDevices(nullptr); }

Result<std::vector<SystemAudioDevice>> AudioIO::getInputDevices() {
    // The member predicate filters the listing; output-only devices are left out here.
    return impl->listDevices(&SystemAudioDevice::hasInputChannels);
}

Result<std::vector<SystemAudioDevice>> AudioIO::getOutputDevices() {
    return impl->listDevices(&SystemAudioDevice::hasOutputChannels);
}

std::optional<SystemAudioDevice> AudioIO::getCurrentInputDevice() const {
    // Under the mutex, since a setup on another thread may replace the parameters at the same
    // time.
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->parameters.selectedInputDevice.isValid()) {
        return impl->parameters.selectedInputDevice;
    }
    return std::nullopt;
}

std::optional<SystemAudioDevice> AudioIO::getCurrentOutputDevice() const {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (impl->parameters.selectedOutputDevice.isValid()) {
        return impl->parameters.selectedOutputDevice;
    }
    return std::nullopt;
}

AudioAPI AudioIO::getAudioAPI() const { return impl->backend->getCurrentApi(); }

StreamParameters AudioIO::getStreamParameters() const { return impl->copyParameters(); }

bool AudioIO::isStreamOpen() const { return impl->backend->isStreamOpen(); }

bool AudioIO::isStreamRunning() const { return impl->backend->isStreamRunning(); }

unsigned int AudioIO::getSampleRate() const { return impl->sampleRate; }

unsigned int AudioIO::getBufferSize() const { return impl->bufferFrames; }

std::string AudioIO::errorTypeToString(int code) {
    // Indexed by error code, the last entry being AudioDevicesBusy's text.
    static const std::array<const char*, 13> texts = {
        "No error",
        "Warning",
        "Unknown error",
        "No devices found on system",
        "An invalid device ID was specified",
        "A device in use was disconnected",
        "An error occurred during memory allocation",
        "An invalid parameter was passed to a function",
        "A function was called incorrectly",
        "A system driver error occurred",
        "A system error occurred",
        "A thread error occurred",
        "A device listing or stream change is under way on another thread",
    };
    // Negative codes and codes past the last entry get a generic text and never index the table.
    if (code < 0 || code >= static_cast<int>(texts.size())) {
        return "Unknown error code";
    }
    return texts[static_cast<std::size_t>(code)];
}

std::string AudioIO::getApiName(AudioAPI api) {
    static const std::array<const char*, 10> names = {"unspecified", "core", "alsa", "jack",  "pulse",
                                                      "oss",         "asio", "wasapi", "ds", "dummy"};
    const auto index = static_cast<std::size_t>(api);
    // Indexed by the enum's value; values past the table's ten names answer "unknown".
    return index < names.size() ? names[index] : "unknown";
}

} // namespace tessaron
