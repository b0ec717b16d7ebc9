#include "tessaron/engine/AudioDeviceBackend.h"

namespace tessaron {

AudioDeviceBackend::AudioDeviceBackend() = default;

AudioDeviceBackend::~AudioDeviceBackend() = default;

} // namespace tessaron
