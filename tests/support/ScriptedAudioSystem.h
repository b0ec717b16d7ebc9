#pragma once

#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/AudioDeviceBackend.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace tessaron::test {

// A pretend audio system for what a real audio server cannot be made to do: no devices, refused
// rates, devices at several rates, devices that vanish. Its factory makes AudioDeviceBackends
// over it; their streams never run by themselves: the test runs each block on its own thread
// with runBlock, so results are exact and repeatable.
//
//   ScriptedAudioSystem system;
//   system.addDevice("Speakers", 0, 2, {48000}, 48000);
//   AudioEngine engine(AudioAPI::Dummy, {}, system.factory());
class ScriptedAudioSystem {
public:
    // One open stream; samples channel after channel, as a backend hands them over.
    struct Stream {
        std::string outputDevice;
        std::string inputDevice;
        unsigned int outputChannels = 0;
        unsigned int inputChannels = 0;
        unsigned int sampleRate = 0;
        unsigned int bufferFrames = 0;
        // A test clears it to have the stream stop by itself (its server or device gone); the
        // engine's watcher thread reads it.
        std::atomic<bool> running{false};
        std::vector<float> input;
        std::vector<float> output;

        float* outputChannel(unsigned int channel);
        float* inputChannel(unsigned int channel);
    };

    ScriptedAudioSystem();
    ~ScriptedAudioSystem();

    ScriptedAudioSystem(const ScriptedAudioSystem&) = delete;
    ScriptedAudioSystem& operator=(const ScriptedAudioSystem&) = delete;

    // Appends a device (the first with channels on a side is that side's default unless a
    // default is flagged with isDefault).
    SystemAudioDevice& addDevice(const std::string& name, unsigned int inputChannels, unsigned int outputChannels,
                                 std::vector<unsigned int> sampleRates, unsigned int preferredSampleRate);
    void removeDevice(const std::string& name);
    std::vector<SystemAudioDevice> devices;

    // Rates that opening refuses; every rate asked for, in order.
    std::vector<unsigned int> refusedRates;
    std::vector<unsigned int> attemptedRates;
    // The block size granted (0: the one asked for).
    unsigned int grantedBufferFrames = 0;
    // While set, tryGetDevices answers nothing, as when another thread is listing (getDevices
    // still lists).
    bool busy = false;

    AudioDeviceBackendFactory factory();

    // The open stream on the named output (or, failing that, input) device; null when none.
    Stream* findStream(const std::string& deviceName);
    std::size_t numberOfOpenStreams() const;
    // One block of `frames` on a running stream: the input block as filled beforehand (zeros
    // when resized), the output block written by the callback. False when it is not running.
    bool runBlock(Stream& stream, unsigned int frames, unsigned int status = 0);

private:
    class Backend;
    struct Shared;
    std::shared_ptr<Shared> shared;
};

} // namespace tessaron::test
