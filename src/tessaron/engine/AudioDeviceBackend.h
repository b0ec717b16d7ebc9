#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

// What AudioIO needs of an audio I/O library: device enumeration and one stream of 32-bit float,
// non-interleaved samples at a time. The library build uses the system's audio I/O library;
// hosts and tests may supply another (for example a scripted one) through
// AudioDeviceBackendFactory. Every operation answers instead of throwing.
//
// Threads: calls come from several threads at once. Devices are listed (getDevices, tryGetDevices,
// the default-device queries) from any thread: control threads, and listeners inside event
// emissions, some on audio threads; meanwhile a control thread may open, start, stop or close the
// stream (one thread at a time does those), and a running AudioEngine polls isStreamRunning from a
// watcher thread of its own. A backend keeps its own state safe for that. AudioIO calls
// tryGetDevices, not getDevices, inside an emission: it must not wait there for another thread.
class TESSARON_API AudioDeviceBackend {
public:
    // One enumerated device: its position in the backend's current list (which may shift when
    // devices come and go) and its description (id left 0: AudioIO numbers devices itself).
    struct Device {
        unsigned int index = 0;
        SystemAudioDevice info;
    };

    // One direction of a stream: the device's index and the channels to open on it.
    struct Channels {
        unsigned int deviceIndex = 0;
        unsigned int numberOfChannels = 0;
    };

    // Called once per block on the backend's stream thread. Each side is null when that
    // direction is not open, else numberOfChannels x numberOfFrames samples, channel after
    // channel. status: 1 input overflow, 2 output underflow (bits).
    using StreamCallback = void (*)(float* output, float* input, unsigned int numberOfFrames, unsigned int status,
                                    void* userData);

    AudioDeviceBackend();
    virtual ~AudioDeviceBackend();

    AudioDeviceBackend(const AudioDeviceBackend&) = delete;
    AudioDeviceBackend& operator=(const AudioDeviceBackend&) = delete;

    // The API actually in use (never Unspecified once the backend has found devices).
    virtual AudioAPI getCurrentApi() = 0;
    virtual std::vector<Device> getDevices() = 0;
    // The list without waiting for another thread: nothing while another thread's listing or
    // stream change is under way. The default lists.
    virtual std::optional<std::vector<Device>> tryGetDevices();
    // Indices of the default devices; -1 when there is none.
    virtual int getDefaultInputDevice() = 0;
    virtual int getDefaultOutputDevice() = 0;

    // Opens (does not start) a stream; bufferFrames is the block asked for and comes back as the
    // one granted. Either side may be null, not both.
    virtual AudioErrorType openStream(const Channels* output, const Channels* input, unsigned int sampleRate,
                                      unsigned int& bufferFrames, StreamCallback callback, void* userData) = 0;
    // The name the audio server shows for the streams opened after it (a JACK client's name);
    // backends without such names ignore it.
    virtual void setStreamName(const std::string&) {}
    virtual AudioErrorType startStream() = 0;
    // Stops a running stream; once it returns no callback runs.
    virtual AudioErrorType stopStream() = 0;
    virtual void closeStream() = 0;
    virtual bool isStreamOpen() = 0;
    // False also once the stream has stopped by itself (its server or device gone).
    virtual bool isStreamRunning() = 0;
    // The text of the last failure.
    virtual std::string getErrorText() = 0;
};

// Makes the backend for an AudioIO asked to run on `api`.
using AudioDeviceBackendFactory = std::function<std::unique_ptr<AudioDeviceBackend>(AudioAPI api)>;

} // namespace tessaron
