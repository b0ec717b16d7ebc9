#pragma once

// Internal: the one place that knows the system's audio I/O library (RtAudio 5.2). Not part of
// the installed headers; the rest of the library reaches it through AudioDeviceBackend.

#include "tessaron/engine/AudioDeviceBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class RtAudio;

namespace tessaron {

// RtAudio 5.2 behind AudioDeviceBackend. 5.2 reports errors as exceptions; they are caught here
// and answered as AudioErrorType codes, mapped by the exception's type name, with the last text
// kept for getErrorText. No error callback is given to 5.2 (calls on a closed stream can crash
// after one), and the stream state is checked before every stream call. On JACK, and under
// ThreadSanitizer, a running stream is aborted instead of stopped: 5.2's stop waits for blocks
// that never come once the server is gone, and always waits forever under ThreadSanitizer.
//
// When the JACK server goes away, 5.2 closes the stream itself on a thread of its own, and
// closing the client cancels libjack's threads asynchronously, also while one runs 5.2's code.
// Every callback libjack runs for 5.2 holds that cancel off until it returns (the wrappers of
// libjack's registration calls at the end of RtAudioBackend.cpp), so it lands in libjack's own
// code, never in the middle of a block or of 5.2's shutdown message.
class RtAudioBackend : public AudioDeviceBackend {
public:
    explicit RtAudioBackend(AudioAPI api);
    ~RtAudioBackend() override;

    AudioAPI getCurrentApi() override;
    std::vector<Device> getDevices() override;
    int getDefaultInputDevice() override;
    int getDefaultOutputDevice() override;
    AudioErrorType openStream(const Channels* output, const Channels* input, unsigned int sampleRate,
                              unsigned int& bufferFrames, StreamCallback callback, void* userData) override;
    void setStreamName(const std::string& name) override;
    AudioErrorType startStream() override;
    AudioErrorType stopStream() override;
    void closeStream() override;
    bool isStreamOpen() override;
    bool isStreamRunning() override;
    std::string getErrorText() override;

private:
    static int streamCallback(void* output, void* input, unsigned int frames, double streamTime,
                              unsigned int status, void* userData);
    // Runs one library call, turning an exception into its code and keeping its text.
    template <typename Call>
    AudioErrorType guarded(Call&& call);
    int defaultDevice(bool output);
    // Whether a block arrives within a few block lengths (the stream thread is still served).
    bool blocksArrive();
    // Waits up to `limit` for the stream to stop running; answers whether it did.
    bool waitUntilNotRunning(std::chrono::milliseconds limit);

    std::unique_ptr<RtAudio> rtAudio;
    StreamCallback callback = nullptr;
    void* userData = nullptr;
    std::string lastErrorText;
    std::string streamName;
    // The open stream's rate and block, to judge how long blocks may take to arrive.
    unsigned int streamRate = 0;
    unsigned int streamFrames = 0;
    // Blocks run so far; counted on the stream thread.
    std::atomic<std::uint64_t> blocks{0};
    // The last enumeration, for the default-device queries that follow it.
    std::vector<Device> lastDevices;
};

} // namespace tessaron
