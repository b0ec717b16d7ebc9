#include "tessaron/engine/AudioDeviceBackend.h"

namespace tessaron {

AudioDeviceBackend::AudioDeviceBackend() = default;

AudioDeviceBackend::~AudioDeviceBackend() = default;

// The default always answers with the list from getDevices, never with nothing.
std::optional<std::vector<AudioDeviceBackend::Device>> AudioDeviceBackend::tryGetDevices() { return getDevices(); }

} // namespace tessaron
