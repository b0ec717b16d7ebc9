#pragma once

#include "tessaron/core/Export.h"
#include "tessaron/core/Result.h"
#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/AudioDeviceBackend.h"
#include "tessaron/engine/StreamParameters.h"
#include "tessaron/engine/SystemAudioDevice.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {

// One stream on the computer's audio devices: it lists the devices, completes a StreamParameters
// request with the default devices and channel counts, opens a 32-bit float, non-interleaved
// stream (duplex or one-way) trying one sample rate after another, and calls its AudioCallback
// once per block with planar channel pointer arrays of exactly the requested channel counts:
// channels the device lacks come from zeroed scratch (what the callback writes to an output
// scratch channel is dropped).
//
// Devices carry IDs of this library's own: non-zero, and stable for a device (API and name) for
// the life of the process, whatever order the audio I/O library lists devices in.
//
// Operations answer an AudioErrorType (0 success; texts from errorTypeToString) and log; nothing
// throws. Refused before anything is opened or allocated: neither direction asked (7), more than
// 128 channels in a direction once 0 is replaced by the device's count (7), a preferredBufferSize
// above 48000 frames (7).
//
// Threads: opening and closing run on one control thread at a time (the owner orders them), and
// the callback on the audio I/O library's stream thread. The device lists, the current devices and
// the parameters may be read from any other threads meanwhile, listeners inside event emissions
// included: a lock guards the parameters, the device indices and the last list, held only to copy
// or replace them and never by the stream thread. One listing of an AudioIO runs at a time (a
// caller that waited meanwhile for a listing begun after its call takes that one's list), and
// the system's backend takes turns at the audio server with every listing and stream change in the
// process (libjack can hang when a process opens clients on several threads at once). Outside an
// emission a listing waits for its turn. Inside one it answers the last list when there is one,
// without taking the turn, so that listeners asking at every block never keep a control thread
// from its turn; before there is one it lists when the turn is free, and never waits for another
// thread: while another listing or stream change is under way it answers AudioDevicesBusy ("Could
// not list the audio devices: A device listing or stream change is under way on another thread");
// opening a stream there answers AudioDevicesBusy instead of waiting, while stopping and closing
// one wait for the turn. The callback allocates nothing and takes no
// lock; an exception thrown by the AudioCallback is caught there, logged, and the block's output
// is silence. closeStream stops the stream before it frees the scratch, so no callback outlives it.
class TESSARON_API AudioIO {
public:
    using AudioCallback = void (*)(float** inputs, unsigned int numberOfInputChannels, float** outputs,
                                   unsigned int numberOfOutputChannels, unsigned int numberOfFrames,
                                   unsigned int sampleRate, void* userData);

    static constexpr unsigned int maxNumberOfChannels = 128;
    static constexpr unsigned int maxBufferSize = 48000;

    // Creates the backend (the system's audio I/O library unless a factory is given) for `api`
    // and completes the parameters for both directions; logs, never fails.
    AudioIO(AudioAPI api, const StreamParameters& parameters, AudioCallback callback, void* userData,
            AudioDeviceBackendFactory backendFactory = {});
    ~AudioIO();

    AudioIO(const AudioIO&) = delete;
    AudioIO& operator=(const AudioIO&) = delete;

    // Stores the parameters completed for the asked directions: a selected device that is not
    // valid, not present or without channels on that side is replaced by the default device;
    // 0 channels become the device's count; a direction not asked is emptied.
    AudioErrorType setupStreamParameters(bool input, bool output, const StreamParameters& parameters);
    // Sets up, opens and starts the stream; closes whatever it opened on failure.
    AudioErrorType openStream(bool input, bool output, const StreamParameters& parameters);
    // Stops and closes the stream and frees the scratch; harmless when nothing is open.
    void closeStream();
    // The name the audio server shows for streams opened from now on (JACK: the client's name).
    void setStreamName(const std::string& name);

    // In ascending ID order; an error only inside an emission before there is a list, as Threads
    // says.
    Result<std::vector<SystemAudioDevice>> getAudioDevices();
    Result<std::vector<SystemAudioDevice>> getInputDevices();
    Result<std::vector<SystemAudioDevice>> getOutputDevices();
    // The stored parameters' selection when it is valid.
    std::optional<SystemAudioDevice> getCurrentInputDevice() const;
    std::optional<SystemAudioDevice> getCurrentOutputDevice() const;
    AudioAPI getAudioAPI() const;

    // The parameters as last completed (a copy).
    StreamParameters getStreamParameters() const;
    bool isStreamOpen() const;
    // False once the stream has stopped, also when it stopped by itself (its audio server or
    // device went away); safe to poll from a control thread while the stream runs.
    bool isStreamRunning() const;
    // The rate and block size the open stream was granted; 0 when closed.
    unsigned int getSampleRate() const;
    unsigned int getBufferSize() const;

    static std::string errorTypeToString(int code);
    // The API's short name ("jack", "alsa", "wasapi", ...).
    static std::string getApiName(AudioAPI api);

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tessaron
