/*
 * Converts a device description to and from a TSAnyMap, and formats it as indented lines for the
 * log. fromMap reads the same nine keys that toMap writes, including the sample-rate list as a
 * TSAnyVector, so a map from toMap fills every field again.
 */
#include "tessaron/engine/SystemAudioDevice.h"

#include "tessaron/core/FiniteNumber.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyVector.h"

namespace tessaron {

TSAnyMap SystemAudioDevice::toMap() const {
    TSAnyVector rates;
    for (const unsigned int rate : sampleRates) {
        rates.push_back(TSAny(rate));
    }
    TSAnyMap map;
    map.set("id", TSAny(id));
    map.set("name", TSAny(name));
    map.set("inputChannels", TSAny(inputChannels));
    map.set("outputChannels", TSAny(outputChannels));
    map.set("isDefaultOutput", TSAny(isDefaultOutput));
    map.set("isDefaultInput", TSAny(isDefaultInput));
    map.set("sampleRates", TSAny(rates));
    map.set("currentSampleRate", TSAny(currentSampleRate));
    map.set("preferredSampleRate", TSAny(preferredSampleRate));
    return map;
}

// Starts from a default-built device, and any key that is absent keeps that field's default. A
// conversion that fails throws and no device is returned.
SystemAudioDevice SystemAudioDevice::fromMap(const TSAnyMap& map) {
    SystemAudioDevice device;
    const auto readUnsigned = [&map](const char* key, unsigned int& field) {
        if (const TSAny* value = map.find(key)) {
            field = requireFiniteNumber<unsigned int>(key, *value);
        }
    };
    const auto readBool = [&map](const char* key, bool& field) {
        if (const TSAny* value = map.find(key)) {
            field = TSAny::convert<bool>(*value);
        }
    };
    readUnsigned("id", device.id);
    if (const TSAny* value = map.find("name")) {
        device.name = TSAny::convert<std::string>(*value);
    }
    readUnsigned("inputChannels", device.inputChannels);
    readUnsigned("outputChannels", device.outputChannels);
    readBool("isDefaultOutput", device.isDefaultOutput);
    readBool("isDefaultInput", device.isDefaultInput);
    // Each entry is converted on its own, named "sampleRates" in any failure, and the list keeps
    // the map's order.
    if (const TSAny* value = map.find("sampleRates")) {
        for (const TSAny& rate : TSAny::convert<TSAnyVector>(*value)) {
            device.sampleRates.push_back(requireFiniteNumber<unsigned int>("sampleRates", rate));
        }
    }
    readUnsigned("currentSampleRate", device.currentSampleRate);
    readUnsigned("preferredSampleRate", device.preferredSampleRate);
    return device;
}

// Booleans print as 1 or 0, and each rate is followed by a space, including the last.
std::string SystemAudioDevice::toString() const {
    std::string text = " Device ID: " + std::to_string(id) + "\n Device name: " + name +
                       "\n Input channels: " + std::to_string(inputChannels) +
                       "\n Output channels: " + std::to_string(outputChannels) +
                       "\n Default input: " + (isDefaultInput ? "1" : "0") +
                       "\n Default output: " + (isDefaultOutput ? "1" : "0") + "\n Supported sample rates: ";
    for (const unsigned int rate : sampleRates) {
        text += std::to_string(rate) + " ";
    }
    text += "\n Current sample rate: " + std::to_string(currentSampleRate) + "\n Preferred sample rate: " +
            std::to_string(preferredSampleRate) + "\n";
    return text;
}

} // namespace tessaron
