#pragma once

#include <string>

namespace tessaron {

// The host audio APIs a device stream can run on, numbered as the audio I/O library's current
// interface numbers them (hosts and stored configurations pass these numbers). On Linux only
// ALSA, JACK and PulseAudio exist; WASAPI (7) and Unspecified (0) ask for the first API that has
// devices, probing JACK, then PulseAudio, then ALSA.
enum class AudioAPI : unsigned int {
    Unspecified = 0,
    CoreAudio = 1,
    Alsa = 2,
    Jack = 3,
    Pulse = 4,
    Oss = 5,
    Asio = 6,
    Wasapi = 7,
    DirectSound = 8,
    Dummy = 9,
};

// What device stream operations answer; 0 is success. Texts: AudioIO::errorTypeToString.
enum AudioErrorType : int {
    AudioNoError = 0,
    AudioWarning = 1,
    AudioUnknownError = 2,
    AudioNoDevicesFound = 3,
    AudioInvalidDevice = 4,
    AudioDeviceDisconnect = 5,
    AudioMemoryError = 6,
    AudioInvalidParameter = 7,
    AudioInvalidUse = 8,
    AudioDriverError = 9,
    AudioSystemError = 10,
    AudioThreadError = 11,
    // Inside an event emission, which never waits for another thread: devices are being listed, or
    // a stream opened or closed, on another thread.
    AudioDevicesBusy = 12,
};

} // namespace tessaron
