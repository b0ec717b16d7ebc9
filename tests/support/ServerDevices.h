#pragma once

#include "tessaron/engine/SystemAudioDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaron::test {

// The device of that name in a list, if any.
std::optional<SystemAudioDevice> findDevice(const std::vector<SystemAudioDevice>& devices, const std::string& name);

} // namespace tessaron::test
