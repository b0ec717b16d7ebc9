/*
 * Fakes an audio device system for engine tests. ScriptedAudioSystem holds the device list and the
 * refusal and buffer settings. Each Backend made by the factory reaches them through a Shared
 * record that the system and all backends co-own. Each backend also registers itself there for its
 * lifetime, so the system can find every open stream. Streams are opened and started through the
 * backend API as the engine calls it, and a callback runs only when the test calls runBlock.
 */
#include "support/ScriptedAudioSystem.h"

#include <algorithm>
#include <optional>

namespace tessaron::test {

struct ScriptedAudioSystem::Shared {
    ScriptedAudioSystem* system = nullptr;
    // Live backends in creation order: each adds itself on construction and removes itself on
    // destruction.
    std::vector<Backend*> backends;
};

class ScriptedAudioSystem::Backend : public AudioDeviceBackend {
public:
    Backend(std::shared_ptr<Shared> shared, AudioAPI api) : shared(std::move(shared)), api(api) {
        this->shared->backends.push_back(this);
    }
    ~Backend() override { std::erase(shared->backends, this); }

    AudioAPI getCurrentApi() override {
        // Unspecified and Wasapi are reported as Dummy; any other API is reported as asked.
        return api == AudioAPI::Unspecified || api == AudioAPI::Wasapi ? AudioAPI::Dummy : api;
    }

    std::vector<Device> getDevices() override {
        std::vector<Device> list;
        for (unsigned int index = 0; index < system().devices.size(); ++index) {
            list.push_back(Device{index, system().devices[index]});
            list.back().info.id = 0;
        }
        return list;
    }

    std::optional<std::vector<Device>> tryGetDevices() override {
        // While busy is set, listing fails without touching the devices.
        if (system().busy) {
            return std::nullopt;
        }
        return getDevices();
    }

    int getDefaultInputDevice() override { return defaultDevice(false); }
    int getDefaultOutputDevice() override { return defaultDevice(true); }

    AudioErrorType openStream(const Channels* output, const Channels* input, unsigned int sampleRate,
                              unsigned int& bufferFrames, StreamCallback streamCallback, void* streamUserData) override {
        // Recorded before any check, so refused attempts appear in attemptedRates too.
        system().attemptedRates.push_back(sampleRate);
        const auto& devices = system().devices;
        // An absent side always fits. A present side needs a valid device index, no more channels
        // than the device has on that side, and the rate among the device's rates.
        const auto fits = [&](const Channels* side, bool isOutput) {
            if (side == nullptr) {
                return true;
            }
            if (side->deviceIndex >= devices.size()) {
                return false;
            }
            const SystemAudioDevice& device = devices[side->deviceIndex];
            const auto& rates = device.sampleRates;
            return side->numberOfChannels <= (isOutput ? device.outputChannels : device.inputChannels) &&
                   std::find(rates.begin(), rates.end(), sampleRate) != rates.end();
        };
        const auto& refused = system().refusedRates;
        // On refusal, any stream already open stays as it was, and errorText names the rate.
        if (std::find(refused.begin(), refused.end(), sampleRate) != refused.end() || !fits(output, true) ||
            !fits(input, false)) {
            errorText = "Scripted refusal of " + std::to_string(sampleRate) + " Hz.";
            return AudioInvalidParameter;
        }
        // The granted size is written back through bufferFrames, so the caller sees it.
        if (system().grantedBufferFrames != 0) {
            bufferFrames = system().grantedBufferFrames;
        }
        // A new open replaces any earlier stream of this backend, and the new stream is not
        // running until startStream.
        stream = std::make_unique<Stream>();
        if (output != nullptr) {
            stream->outputDevice = devices[output->deviceIndex].name;
            stream->outputChannels = output->numberOfChannels;
        }
        if (input != nullptr) {
            stream->inputDevice = devices[input->deviceIndex].name;
            stream->inputChannels = input->numberOfChannels;
        }
        stream->sampleRate = sampleRate;
        stream->bufferFrames = bufferFrames;
        callback = streamCallback;
        userData = streamUserData;
        return AudioNoError;
    }

    AudioErrorType startStream() override {
        if (!stream) {
            errorText = "No stream is open.";
            return AudioInvalidUse;
        }
        stream->running = true;
        return AudioNoError;
    }

    AudioErrorType stopStream() override {
        if (stream) {
            stream->running = false;
        }
        return AudioNoError;
    }

    void closeStream() override { stream.reset(); }
    bool isStreamOpen() override { return stream != nullptr; }
    bool isStreamRunning() override { return stream && stream->running; }
    std::string getErrorText() override { return errorText; }

    void run(unsigned int frames, unsigned int status) {
        // resize keeps input that a test filled beforehand and zero-fills only new samples. Output
        // is reset to -1, so samples the callback leaves unwritten stand out.
        stream->input.resize(static_cast<std::size_t>(stream->inputChannels) * frames);
        stream->output.assign(static_cast<std::size_t>(stream->outputChannels) * frames, -1.0f);
        // A side with no channels gets a null buffer. This needs an open stream, which runBlock
        // makes sure of.
        callback(stream->outputChannels != 0 ? stream->output.data() : nullptr,
                 stream->inputChannels != 0 ? stream->input.data() : nullptr, frames, status, userData);
    }

    std::unique_ptr<Stream> stream;

private:
    ScriptedAudioSystem& system() { return *shared->system; }

    // Skips devices with no channels on that side, then returns the first flagged default, else
    // the first device with channels, else -1. Example: outputs at indexes 1 and 2 with index 2
    // flagged give 2; with no flag they give 1.
    int defaultDevice(bool output) {
        const auto& devices = system().devices;
        int first = -1;
        for (unsigned int index = 0; index < devices.size(); ++index) {
            const SystemAudioDevice& device = devices[index];
            if ((output ? device.outputChannels : device.inputChannels) == 0) {
                continue;
            }
            if (output ? device.isDefaultOutput : device.isDefaultInput) {
                return static_cast<int>(index);
            }
            first = first < 0 ? static_cast<int>(index) : first;
        }
        return first;
    }

    std::shared_ptr<Shared> shared;
    AudioAPI api;
    StreamCallback callback = nullptr;
    void* userData = nullptr;
    std::string errorText;
};

float* ScriptedAudioSystem::Stream::outputChannel(unsigned int channel) {
    // Samples are planar: with 2 channels and 256 frames, output holds 512 floats and channel 1
    // starts at 256. Needs outputChannels to be non-zero.
    return output.data() + channel * (output.size() / outputChannels);
}

float* ScriptedAudioSystem::Stream::inputChannel(unsigned int channel) {
    return input.data() + channel * (input.size() / inputChannels);
}

// Points Shared back at this system, so backends read the current devices and settings.
ScriptedAudioSystem::ScriptedAudioSystem() : shared(std::make_shared<Shared>()) { shared->system = this; }

ScriptedAudioSystem::~ScriptedAudioSystem() { shared->system = nullptr; }

SystemAudioDevice& ScriptedAudioSystem::addDevice(const std::string& name, unsigned int inputChannels,
                                                  unsigned int outputChannels, std::vector<unsigned int> sampleRates,
                                                  unsigned int preferredSampleRate) {
    SystemAudioDevice device;
    device.name = name;
    device.inputChannels = inputChannels;
    device.outputChannels = outputChannels;
    device.sampleRates = std::move(sampleRates);
    device.preferredSampleRate = preferredSampleRate;
    devices.push_back(device);
    // The reference points into devices and becomes invalid when a later addDevice reallocates the
    // vector.
    return devices.back();
}

void ScriptedAudioSystem::removeDevice(const std::string& name) {
    // Removes every device of that name and shifts the indexes of later devices; open streams keep
    // the names they were opened with.
    std::erase_if(devices, [&name](const SystemAudioDevice& device) { return device.name == name; });
}

AudioDeviceBackendFactory ScriptedAudioSystem::factory() {
    std::shared_ptr<Shared> state = shared;
    // Each backend holds its own copy of the shared pointer, so Shared lives as long as any
    // backend does.
    return [state](AudioAPI api) -> std::unique_ptr<AudioDeviceBackend> { return std::make_unique<Backend>(state, api); };
}

ScriptedAudioSystem::Stream* ScriptedAudioSystem::findStream(const std::string& deviceName) {
    // Output devices are searched first across all backends, then input devices; within each pass
    // the earliest-created backend wins.
    for (Backend* backend : shared->backends) {
        if (backend->stream && backend->stream->outputDevice == deviceName) {
            return backend->stream.get();
        }
    }
    for (Backend* backend : shared->backends) {
        if (backend->stream && backend->stream->inputDevice == deviceName) {
            return backend->stream.get();
        }
    }
    return nullptr;
}

std::size_t ScriptedAudioSystem::numberOfOpenStreams() const {
    return static_cast<std::size_t>(std::count_if(shared->backends.begin(), shared->backends.end(),
                                                  [](const Backend* backend) { return backend->stream != nullptr; }));
}

bool ScriptedAudioSystem::runBlock(Stream& stream, unsigned int frames, unsigned int status) {
    // Only a stream owned by a live backend runs; an unknown or stopped stream gives false without
    // any callback.
    for (Backend* backend : shared->backends) {
        if (backend->stream.get() == &stream) {
            if (!stream.running) {
                return false;
            }
            backend->run(frames, status);
            return true;
        }
    }
    return false;
}

} // namespace tessaron::test
