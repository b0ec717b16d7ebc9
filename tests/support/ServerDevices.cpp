/*
 * Linear search that returns a copy of the first device with that name, or nullopt when none
 * matches.
 */
#include "support/ServerDevices.h"

namespace tessaron::test {

std::optional<SystemAudioDevice> findDevice(const std::vector<SystemAudioDevice>& devices, const std::string& name) {
    for (const SystemAudioDevice& device : devices) {
        if (device.name == name) {
            return device;
        }
    }
    return std::nullopt;
}

} // namespace tessaron::test
