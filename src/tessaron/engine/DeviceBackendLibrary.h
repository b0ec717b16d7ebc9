#pragma once

// Internal: loads the device backend library on first use.

#include "tessaron/engine/AudioAPI.h"
#include "tessaron/engine/AudioDeviceBackend.h"

#include <memory>

namespace tessaron {

// The system's audio I/O library (RtAudio, and the JACK, PulseAudio and ALSA clients behind it)
// is reached through a library of our own, libtessaron-devices.so, which is loaded beside
// libtessaron the first time a process asks for an audio device: a process that never opens one
// (an offline render, a server) neither loads nor initialises those libraries.
//
// Threads: any; the library is loaded once and stays for the life of the process.
class DeviceBackendLibrary {
public:
    // The backend for `api`; when the library cannot be loaded (logged once), a backend that finds
    // no devices and refuses every stream with AudioSystemError, naming the failure.
    static std::unique_ptr<AudioDeviceBackend> createBackend(AudioAPI api);
};

} // namespace tessaron
