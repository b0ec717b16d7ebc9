#pragma once

// Internal: the one place that knows the system's audio I/O library (RtAudio 5.2). Not part of
// the installed headers; the rest of the library reaches it through AudioDeviceBackend.

#include "tessaron/engine/AudioDeviceBackend.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
//
// libjack can hang when a process opens clients on several threads at once, and 5.2 opens one to
// find the API, one to count the devices, one per device it describes and one per stream. Every
// call that reaches the server (creating 5.2's object, listing, opening, starting, stopping and
// closing a stream) takes turns under one lock for the whole process. Inside an event emission
// (perhaps on an audio thread) listing, opening and starting only try it: while another thread
// holds it, tryGetDevices answers nothing, getDevices an empty list, openStream and startStream
// AudioDevicesBusy. Stopping and closing wait for it. 5.2's object is made by the constructor, or,
// when that could only have waited, by the first call that holds the lock.
class RtAudioBackend : public AudioDeviceBackend {
public:
    explicit RtAudioBackend(AudioAPI api);
    ~RtAudioBackend() override;

    AudioAPI getCurrentApi() override;
    std::vector<Device> getDevices() override;
    std::optional<std::vector<Device>> tryGetDevices() override;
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
    // The turn at the server: waited for, or inside an emission only tried.
    static std::unique_lock<std::mutex> serverTurn();
    // 5.2's object, made now unless it exists; null when it cannot be. Under the server turn.
    RtAudio* audio();
    // Under the server turn.
    std::vector<Device> listDevices();
    void setErrorText(std::string text);
    int defaultDevice(bool output);
    // Whether a block arrives within a few block lengths (the stream thread is still served).
    bool blocksArrive();
    // Waits up to `limit` for the stream to stop running; answers whether it did.
    bool waitUntilNotRunning(std::chrono::milliseconds limit);

    const AudioAPI requestedApi;
    // Made and published under the server turn; the stream state is polled through it without.
    std::unique_ptr<RtAudio> rtAudio;
    std::atomic<RtAudio*> published{nullptr};
    bool creationFailed = false;
    StreamCallback callback = nullptr;
    void* userData = nullptr;
    // Guards the three below, read and written from several threads.
    mutable std::mutex stateMutex;
    std::string lastErrorText;
    std::string streamName;
    // The last enumeration, for the default-device queries that follow it.
    std::vector<Device> lastDevices;
    // The open stream's rate and block, to judge how long blocks may take to arrive.
    unsigned int streamRate = 0;
    unsigned int streamFrames = 0;
    // Blocks run so far; counted on the stream thread.
    std::atomic<std::uint64_t> blocks{0};
};

} // namespace tessaron
